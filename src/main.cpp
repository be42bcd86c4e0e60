#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvane"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_VERSION));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("corvane"));
    window.resize(1200, 800);
    window.show();
    return app.exec();
}
