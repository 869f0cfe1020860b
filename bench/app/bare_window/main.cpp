// An empty main window of the operator window's size, shown until it is closed.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("BareWindow"));
    window.resize(900, 720);
    window.show();
    return app.exec();
}
