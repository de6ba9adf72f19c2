// The reference for the start-up measurement: the least a Qt Widgets program does to show a
// window of the launcher's size, filled with the colour the measurement waits for.
#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VfeMinimalWindow"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal window"));
    window.setFixedSize(573, 348);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(240, 202, 166));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    return app.exec();
}
