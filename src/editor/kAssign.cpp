// The key picker dialog, built from the key table, and the key names taken from it.
#include "editor/kAssign.h"

#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <array>

namespace vfe {

namespace {

// One pictured key: its caption, the code it carries (0 for none), its place in the dialog's client
// area, and its name where the caption is too short or cryptic to tell it.
struct KeyDef {
    const char* caption;
    int code;
    int left;
    int top;
    int width;
    int height;
    const char* name = nullptr; // nullptr: the caption names the key

    constexpr KeyDef Named(const char* spelled) const {
        KeyDef key = *this;
        key.name = spelled;
        return key;
    }
};

constexpr int kSide = 25; // a key's width and height unless given otherwise

constexpr KeyDef Key(const char* caption, int code, int left, int top, int width = kSide,
                     int height = kSide) {
    return {caption, code, left, top, width, height};
}

// The 80 keys, and with them the key numbering every key setting uses. Entry i becomes the button
// "SpeedButton<i + 2>": the rows from the top, each left to right, then the editing block and the
// arrows. So SpeedButton2 is "F1", SpeedButton30 "Q", SpeedButton81 "Rg".
constexpr std::array<KeyDef, 80> kKeys = {{
    // Function keys: pictured only, no code.
    Key("F1", 0, 56, 16),
    Key("F2", 0, 88, 16),
    Key("F3", 0, 120, 16),
    Key("F4", 0, 152, 16),
    Key("F5", 0, 192, 16),
    Key("F6", 0, 224, 16),
    Key("F7", 0, 256, 16),
    Key("F8", 0, 288, 16),
    Key("F9", 0, 328, 16),
    Key("F10", 0, 360, 16),
    Key("F11", 0, 392, 16),
    Key("F12", 0, 424, 16),
    // Digit row.
    Key("`", 96, 8, 64).Named("Grave accent"),
    Key("1", 49, 40, 64),
    Key("2", 50, 72, 64),
    Key("3", 51, 104, 64),
    Key("4", 52, 136, 64),
    Key("5", 53, 168, 64),
    Key("6", 54, 200, 64),
    Key("7", 55, 232, 64),
    Key("8", 56, 264, 64),
    Key("9", 57, 296, 64),
    Key("0", 48, 328, 64),
    Key("-", 45, 360, 64).Named("Minus"),
    Key("=", 61, 392, 64).Named("Equals"),
    Key("\\", 92, 424, 64).Named("Backslash"),
    Key("bck", 8, 456, 64).Named("Backspace"),
    // Q row; enter spans this row and the next.
    Key("tab", 9, 8, 104, 41).Named("Tab"),
    Key("Q", 113, 56, 104),
    Key("W", 119, 88, 104),
    Key("E", 101, 120, 104),
    Key("R", 114, 152, 104),
    Key("T", 116, 184, 104),
    Key("Y", 121, 216, 104),
    Key("U", 117, 248, 104),
    Key("I", 105, 280, 104),
    Key("O", 111, 312, 104),
    Key("P", 112, 344, 104),
    Key("[", 91, 376, 104).Named("Left bracket"),
    Key("]", 93, 408, 104).Named("Right bracket"),
    Key("enter", 13, 440, 104, 41, 65).Named("Enter"),
    // A row.
    Key("caps", 0, 8, 144, 41).Named("Caps Lock"),
    Key("A", 97, 64, 144),
    Key("S", 115, 96, 144),
    Key("D", 100, 128, 144),
    Key("F", 102, 160, 144),
    Key("G", 103, 192, 144),
    Key("H", 104, 224, 144),
    Key("J", 106, 256, 144),
    Key("K", 107, 288, 144),
    Key("L", 108, 320, 144),
    Key(";", 59, 352, 144).Named("Semicolon"),
    Key("'", 39, 384, 144).Named("Apostrophe"),
    // Z row.
    Key("shift", 182, 8, 187, 57).Named("Shift"),
    Key("Z", 122, 76, 187),
    Key("X", 120, 110, 187),
    Key("C", 99, 144, 187),
    Key("V", 118, 177, 187),
    Key("B", 98, 211, 187),
    Key("N", 110, 245, 187),
    Key("M", 109, 279, 187),
    Key(",", 44, 312, 187).Named("Comma"),
    Key(".", 46, 346, 187).Named("Period"),
    Key("/", 47, 380, 187).Named("Slash"),
    Key("shift", 182, 416, 187, 65).Named("Shift"),
    // Space row.
    Key("ctrl", 157, 8, 224, 49).Named("Ctrl"),
    Key("alt", 184, 64, 224).Named("Alt"),
    Key("space", 32, 96, 224, 297).Named("Space"),
    Key("alt", 184, 400, 224).Named("Alt"),
    Key("ctrl", 157, 432, 224, 49).Named("Ctrl"),
    // Editing block: pictured only, no code.
    Key("ins", 0, 512, 64).Named("Insert"),
    Key("H", 0, 544, 64).Named("Home"),
    Key("PU", 0, 576, 64).Named("Page Up"),
    Key("del", 0, 512, 104).Named("Delete"),
    Key("end", 0, 544, 104).Named("End"),
    Key("PD", 0, 576, 104).Named("Page Down"),
    // Arrows.
    Key("Up", 173, 544, 192).Named("Up arrow"),
    Key("Lf", 172, 512, 224).Named("Left arrow"),
    Key("Dn", 175, 544, 224).Named("Down arrow"),
    Key("Rg", 174, 576, 224).Named("Right arrow"),
}};

const char* const kTagProperty = "Tag"; // the code a key button carries
const char* const kNoKey = "Key code: XXX";

// Label1's tooltip and accessible description until a key with a code is clicked.
const char* const kNoKeyName = "No key chosen yet";

void DescribeChoice(QLabel* label, const QString& text) {
    label->setToolTip(text);
    label->setAccessibleDescription(text);
}

} // namespace

QString KeyCodeName(int code) {
    // 0 marks a key without a code; it names no key.
    if (code != 0) {
        for (const KeyDef& key : kKeys) {
            if (key.code == code)
                return QString::number(code) + QStringLiteral(": ") +
                       QString::fromLatin1(key.name ? key.name : key.caption);
        }
    }
    return QString::number(code) + QStringLiteral(": no key has this code");
}

TKeyAssignForm::TKeyAssignForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("KeyAssignForm"));
    setWindowTitle(QStringLiteral("Click on key to select it."));
    // The application maps the Windows family onto an installed look-alike.
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(622, 304);
    move(125, 115);

    Label1 = new QLabel(QString::fromLatin1(kNoKey), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(512, 22, 622 - 512 - 8, Label1->sizeHint().height());
    DescribeChoice(Label1, QString::fromLatin1(kNoKeyName));

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(448, 264, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

    // Esc and the close box reject through QDialog already.
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(536, 264, 75, 25);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    int number = 2;
    for (const KeyDef& key : kKeys) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(number++));
        // Plain text: no caption here holds '&', so no key button gets a mnemonic either.
        button->setText(QString::fromLatin1(key.caption));
        button->setProperty(kTagProperty, key.code);
        // Never focused, so the real keyboard reaches only OK and Cancel.
        button->setFocusPolicy(Qt::NoFocus);
        button->setGeometry(key.left, key.top, key.width, key.height);
        connect(button, &QToolButton::clicked, this, [this, button] { SpeedButton2Click(button); });
    }
    Button1->setFocus();
}

TKeyAssignForm::~TKeyAssignForm() = default;

void TKeyAssignForm::SpeedButton2Click(QAbstractButton* sender) {
    if (!sender) return;
    const int code = sender->property(kTagProperty).toInt();
    if (code == 0) return;
    KeyCode = code;
    Label1->setText(QStringLiteral("Key code: %1").arg(code));
    DescribeChoice(Label1, KeyCodeName(code));
}

int SelectKeyCode(QWidget* owner) {
    // Guarded: the owner may take the dialog with it while it runs.
    QPointer<TKeyAssignForm> form;
    int code = -1;
    try {
        form = new TKeyAssignForm(owner);
        form->KeyCode = -1;
        const int result = form->exec();
        if (form && result == QDialog::Accepted) code = form->KeyCode;
    } catch (...) {
        code = -1;
    }
    delete form.data();
    return code;
}

} // namespace vfe
