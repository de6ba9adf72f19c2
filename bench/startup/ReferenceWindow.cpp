// The references for the start-up measurement: a window of the launcher's size and title, filled
// with the colour the measurement waits for. Built twice: OneLineWindow also shows one line of
// text, so it pays Qt's font set-up as every window with text does (the line lies away from the
// corner where the colour is looked for); MinimalWindow shows none, the least a Qt Widgets
// program does to show a window.
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The measurement tells the windows apart by their WM_CLASS class, the application name.
    QCoreApplication::setApplicationName(QStringLiteral(VFE_REFERENCE_CLASS));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Standard - Varnok Front-End 1.0"));
    window.setFixedSize(573, 348);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(240, 202, 166));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
#ifdef VFE_REFERENCE_TEXT
    QLabel line(QStringLiteral(VFE_REFERENCE_TEXT), &window);
    line.move(120, 160);
#endif
    window.show();
    return app.exec();
}
