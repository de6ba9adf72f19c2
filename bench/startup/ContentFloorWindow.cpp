// The content floor for the start-up measurement: the launcher's first page as Qt alone builds it
// from the launcher's own forms (the main window's form with one list row, the General page's
// form on the seven settings tabs, the outer pages, the banner's font and colour), with the same
// font substitutes and default font, and none of the launcher's code: no store, no search for a
// running launcher, no page built on demand. What any program that shows this page pays.
#include <QApplication>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStringListModel>
#include <QTabBar>
#include <QWidget>

#include "ui_GeneralPage.h"
#include "ui_Main.h"

namespace {

// Tabs as narrow as the launcher's, so that the seven captions show side by side as there, not
// behind scroll buttons.
class CompactTabStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TabBarTabHSpace) return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The measurement tells the windows apart by their WM_CLASS class, the application name.
    QCoreApplication::setApplicationName(QStringLiteral("VfeContentFloor"));
    // The launcher's start-up maps the Windows fonts the forms name, and takes the pages' font
    // as the default, so that no other font is loaded for the first paint.
    QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans", "Arial"});
    QFont::insertSubstitutions("Lucida Sans Unicode", {"Liberation Sans", "DejaVu Sans", "Arial"});
    QFont::insertSubstitutions("Lucida Console",
                               {"DejaVu Sans Mono", "Liberation Mono", "Courier New"});
    QApplication::setFont(QFont(QStringLiteral("Lucida Sans Unicode"), 8));

    QWidget window(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowCloseButtonHint);
    Ui::TVarnokFrontEnd_Vux main;
    main.setupUi(&window);
    window.setFixedSize(573, 348);
    window.setWindowTitle(QStringLiteral("Profile 0 - Varnok Front-End 1.0"));
    main.Pages->addTab(new QWidget, QStringLiteral("Varnok"));
    main.Pages->addTab(new QWidget, QStringLiteral("About"));

    // The banner: the colour the measurement waits for, in its own font.
    QFont bannerFont(QStringLiteral("Lucida Sans Unicode"));
    bannerFont.setBold(true);
    bannerFont.setPixelSize(32);
    main.Label5->setFont(bannerFont);
    QPalette banner = main.Label5->palette();
    banner.setColor(QPalette::Window, QColor(240, 202, 166));
    main.Label5->setPalette(banner);
    main.Label5->setAutoFillBackground(true);

    // One profile in the list, selected and focused, on the list's button-coloured ground.
    QStringListModel names({QStringLiteral("Profile 0")});
    main.ConfigList->setModel(&names);
    main.ConfigList->setCurrentIndex(names.index(0));
    QPalette listColours = main.ConfigList->palette();
    listColours.setColor(QPalette::Base, listColours.color(QPalette::Button));
    main.ConfigList->setPalette(listColours);

    // The seven settings tabs, the first with its form.
    Ui::TGeneralPage general;
    auto* tabStyle = new CompactTabStyle;
    tabStyle->setParent(main.PageControl1);
    main.PageControl1->tabBar()->setStyle(tabStyle);
    for (const char* caption :
         {"General", "Additional", "Chat", "Mouse", "Joystick", "Keys", "WAD"})
        main.PageControl1->addTab(new QWidget, QString::fromLatin1(caption));
    general.setupUi(main.PageControl1->widget(0));

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->geometry().center() - QPoint(window.width() / 2, window.height() / 2));
    main.ConfigList->setFocus();
    window.show();
    return app.exec();
}
