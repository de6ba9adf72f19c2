// The two pages without settings: the "Varnok" page and the About page, whose link labels open
// their targets through the desktop's handler.
#include "about/AboutPages.h"

#include <QMouseEvent>
#include <QPlainTextEdit>

#include <algorithm>
#include <array>

#include "ui_AboutSheet.h"
#include "ui_DoomSheet.h"

namespace vfe {

namespace {

// Captions stay within their label's width at 10 point monospace (8 pixels a character).
constexpr std::array<TLinkEntry, 6> kLinks{{
    {"Link1", 80, 216, 136, 13, "Varnok Home site", "https://doomwiki.org/"},
    {"Link2", 80, 240, 136, 13, "My E-MAIL address", "mailto:varnok-frontend@example.org"},
    {"Link3", 244, 216, 120, 13, "Doomworld", "https://www.doomworld.com/"},
    {"Link4", 245, 240, 96, 13, "My home page", "https://example.org/"},
    {"Label23", 398, 216, 88, 13, "id Software", "https://www.idsoftware.com/"},
    {"Label24", 399, 240, 152, 13, "SDL_mixer", "https://github.com/libsdl-org/SDL_mixer"},
}};

} // namespace

void StyleBanner(QLabel* banner) {
    QFont font("Lucida Sans Unicode");
    font.setBold(true);
    font.setPixelSize(32);
    banner->setFont(font);
    QPalette pal = banner->palette();
    pal.setColor(QPalette::Window, QColor(240, 202, 166));
    banner->setPalette(pal);
    banner->setAutoFillBackground(true);
}

namespace {

// Read-only memos show the button-face colour behind their text.
void ButtonFaceBase(QPlainTextEdit* memo) {
    QPalette pal = memo->palette();
    pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    memo->setPalette(pal);
}

void SetTextColour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

// Labels size themselves to their caption, at least to their designed box, so that a substitute
// font with a taller line still shows the whole caption.
void FitToCaption(QLabel* label) {
    const QSize hint = label->sizeHint();
    label->resize(std::max(label->width(), hint.width()), std::max(label->height(), hint.height()));
}

} // namespace

QString AboutNote() {
    return QStringLiteral(
        "\tHello, and welcome aboard!\t\t\tDecember 2026\n"
        "\n"
        "\tVarnok reads its switches from the command line and the rest of its\n"
        "\tsettings from .doomrc. Typing them anew for every game soon grows old,\n"
        "\tso this front-end keeps as many named profiles as you like, writes the\n"
        "\tsettings file for you and starts the game with one click.\n"
        "\n"
        "\tHave fun, and may your aim be true!\n"
        "\t\t\t\t\t\tThe Varnok Front-End team\n"
        "\t\t\t\t\t\tmade for the Varnok port");
}

TLinkLabel::TLinkLabel(const TLinkEntry& entry, QWidget* parent) : QLabel(parent) {
    setObjectName(entry.name);
    setText(entry.caption);
    setToolTip(entry.target);
    QFont font("Lucida Console");
    font.setPointSize(10);
    font.setUnderline(true);
    setFont(font);
    SetTextColour(this, QPalette::WindowText, QColor(0, 0, 255));
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
    setGeometry(entry.left, entry.top, entry.width, entry.height);
    FitToCaption(this);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressed_ = true;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) emit Click();
}

void TLinkLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = false;
    emit DblClick();
}

TDoomSheet::TDoomSheet(QWidget* parent) : QWidget(parent) {
    setObjectName("DoomSheet");
}

TDoomSheet::~TDoomSheet() = default;

// Keeps the place a page control gave the sheet; the form's own size counts only on its own.
template <class Form> static void SetUpForm(Form& form, QWidget* sheet) {
    const QRect place = sheet->geometry();
    form.setupUi(sheet);
    if (sheet->parentWidget()) sheet->setGeometry(place);
}

void TDoomSheet::Build() {
    if (ui_) return;
    ui_ = std::make_unique<Ui::DoomSheet>();
    SetUpForm(*ui_, this);
    StyleBanner(ui_->Label2);
    ButtonFaceBase(ui_->Memo1);
    // The empty text area is named after its page for a screen reader.
    ui_->Memo1->setAccessibleName(QStringLiteral("Varnok"));
}

TAboutSheet::TAboutSheet(LinkOpener opener, QWidget* parent)
    : QWidget(parent), opener_(std::move(opener)) {
    setObjectName("AboutSheet");
}

void TAboutSheet::Build() {
    if (ui_) return;
    ui_ = std::make_unique<Ui::AboutSheet>();
    SetUpForm(*ui_, this);
    StyleBanner(ui_->HeaderLabel);

    QPlainTextEdit* memo = ui_->Memo2;
    ButtonFaceBase(memo);
    SetTextColour(memo, QPalette::Text, Qt::black);
    // A memo's tab stops lie every eight average characters. No margin: with the substitute
    // font's taller lines all ten lines of the note just fit the box.
    memo->setTabStopDistance(8 * memo->fontMetrics().averageCharWidth());
    memo->document()->setDocumentMargin(0);
    memo->setPlainText(AboutNote());
    memo->setAccessibleName(QStringLiteral("About"));

    SetTextColour(ui_->Label1, QPalette::WindowText, Qt::black);
    ui_->Label1->resize(ui_->Label1->sizeHint());

    for (const TLinkEntry& entry : kLinks) {
        auto* link = new TLinkLabel(entry, ui_->Panel1);
        connect(link, &TLinkLabel::Click, this, [this, &entry] { LinkClick(entry); });
        connect(link, &TLinkLabel::DblClick, this, [this, &entry] { LinkClick(entry); });
    }
}

TAboutSheet::~TAboutSheet() = default;

void TAboutSheet::LinkClick(const TLinkEntry& link) {
    // Every link label opens its target, Label23 and Label24 included.
    OpenLink(QString::fromLatin1(link.target));
}

void TAboutSheet::OpenLink(const QString& target) {
    if (!opener_) return;
    try {
        (void)opener_(target);
    } catch (...) {
        // Links fail silently: no handler, no browser, a refused start change nothing here.
    }
}

} // namespace vfe
