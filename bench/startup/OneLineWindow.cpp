// The start-up reference with text: a window of the launcher's size and title that shows one line
// of text, so it pays Qt's font set-up as every window with text does. Filled with the colour the
// measurement waits for; the line lies away from the corner where that colour is looked for.
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VfeOneLineWindow"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Standard - Varnok Front-End 1.0"));
    window.setFixedSize(573, 348);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(240, 202, 166));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    QLabel line(QStringLiteral("Varnok Front-End 1.0: one line of text"), &window);
    line.move(120, 160);
    window.show();
    return app.exec();
}
