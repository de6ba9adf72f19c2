// The control kinds of the settings pages and their show/read rules.
#include "editor/SettingsControls.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "editor/Latin1.h"
#include "platform/GameDir.h"
#include "wad/WadNames.h"

namespace vfe {

// ---- TBoundedNumber, TRadioChoice -------------------------------------------------------------

bool TBoundedNumber::Show(int number) {
    const int before = value;
    value = std::clamp(number, minimum, maximum);
    return value != before;
}

bool TRadioChoice::Select(int number) {
    const int before = index;
    index = number < 0 ? -1 : std::min(number, items - 1);
    return index >= 0 && index != before;
}

// ---- TSpinEdit ---------------------------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
    // A number below the minimum typed and left becomes the minimum, not the old value.
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // The spin box reports nothing while its text is not yet a number (empty, a lone sign), and
    // the edit reports nothing when the spin box rewrites it (arrows, a value set): both count.
    connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::Changed);
    connect(this, &QSpinBox::textChanged, this, &TSpinEdit::Changed);
}

void TSpinEdit::setMaxLength(int length) {
    maxLength_ = std::max(0, length);
    lineEdit()->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TSpinEdit::ShowValue(int number) {
    TBoundedNumber shown{minimum(), maximum(), value()};
    shown.Show(number);
    setValue(shown.value);
}

int TSpinEdit::ReadValue() const {
    bool ok = false;
    const int value = lineEdit()->text().trimmed().toInt(&ok);
    if (!ok) return minimum();
    return std::clamp(value, minimum(), maximum());
}

// ---- TRadioGroup -------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) {
    buttons_.setExclusive(true);
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit Clicked();
    });
}

void TRadioGroup::setItems(const QStringList& items) {
    const int keep = items_.isEmpty() ? pendingIndex_ : ItemIndex();
    for (QAbstractButton* b : buttons_.buttons()) {
        buttons_.removeButton(b);
        delete b;
    }
    items_ = items;
    for (int i = 0; i < items_.size(); ++i) {
        auto* b = new QRadioButton(items_[i], this);
        b->setObjectName(objectName() + QString::number(i));
        buttons_.addButton(b, i);
        b->show();
    }
    // The group's accelerator and tab stop lead to its items.
    if (!items_.isEmpty()) setFocusProxy(buttons_.button(0));
    ArrangeItems();
    SetItemIndex(keep);
}

void TRadioGroup::SetItemIndex(int number) {
    if (items_.isEmpty()) {
        pendingIndex_ = number;
        return;
    }
    TRadioChoice choice = Choice();
    choice.Select(number);
    if (choice.index < 0) {
        // An exclusive group keeps one button checked; let go of that while clearing.
        buttons_.setExclusive(false);
        for (QAbstractButton* b : buttons_.buttons())
            b->setChecked(false);
        buttons_.setExclusive(true);
        return;
    }
    buttons_.button(choice.index)->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeItems();
}

void TRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) ArrangeItems();
}

// The items share the room inside the frame evenly, one column.
void TRadioGroup::ArrangeItems() {
    const int n = static_cast<int>(items_.size());
    if (n == 0) return;
    const QRect room = contentsRect();
    const int itemHeight = std::max(1, room.height() / n);
    const int top = room.top() + (room.height() - itemHeight * n) / 2;
    for (int i = 0; i < n; ++i)
        buttons_.button(i)->setGeometry(room.left() + 4, top + i * itemHeight,
                                        std::max(0, room.width() - 6), itemHeight);
}

// ---- TTextEditRule -----------------------------------------------------------------------------

TTextEditRule::TTextEditRule(QLineEdit* edit, int limit) : QValidator(edit), limit_(limit) {
    shownLength_ = edit->text().size();
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { shownLength_ = text.size(); });
}

QValidator::State TTextEditRule::validate(QString& input, int& pos) const {
    // A character the store cannot hold is typed as "?", which it can.
    const QString latin1 = Latin1Only(input);
    if (latin1 != input) {
        pos = static_cast<int>(Latin1Only(input.left(pos)).size());
        input = latin1;
    }
    for (QChar c : input) {
        const char16_t u = c.unicode();
        if (u == 0 || u == '\r' || u == '\n') return Invalid;
    }
    if (limit_ > 0 && input.size() > limit_ && input.size() > shownLength_) return Invalid;
    return Acceptable;
}

void TTextEditRule::SetWholeText(QLineEdit* edit, const QString& text) {
    // The edit checks a set text as well; one that the rule refused would leave the edit taking
    // any typing afterwards.
    if (auto* rule = qobject_cast<TTextEditRule*>(const_cast<QValidator*>(edit->validator())))
        rule->shownLength_ = std::max(rule->shownLength_, text.size());
    edit->setText(text);
}

void ChainRadioItems(std::initializer_list<TRadioGroup*> groups) {
    for (TRadioGroup* group : groups)
        for (int i = 1; group->Item(i); ++i)
            QWidget::setTabOrder(group->Item(i - 1), group->Item(i));
}

// ---- TCaptionLabel ----------------------------------------------------------------------------

QSize TCaptionLabel::sizeHint() const {
    if (buddy()) return QLabel::sizeHint();
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    const QMargins m = contentsMargins();
    return {text.width() + m.left() + m.right() + 2 * margin(),
            text.height() + m.top() + m.bottom() + 2 * margin()};
}

void TCaptionLabel::paintEvent(QPaintEvent* event) {
    if (buddy()) return QLabel::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(
        &painter, contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
        QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextShowMnemonic, palette(),
        isEnabled(), text(), foregroundRole());
}

void NameAfter(QWidget* control, QLabel* label) {
    const QString name = QString(label->text()).remove(QLatin1Char('&'));
    control->setAccessibleName(name);
    if (!label->buddy()) label->setAccessibleName(name);
}

// ---- TWadList ----------------------------------------------------------------------------------

namespace {

// Every row is 16 pixels high, the glyph's height.
class RowHeightDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(), 16};
    }
};

// A small sheet of paper with a folded corner.
QIcon FileGlyph() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QPolygon sheet({{3, 1}, {10, 1}, {13, 4}, {13, 14}, {3, 14}});
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.drawPolyline(QPolygon({{10, 1}, {10, 4}, {13, 4}}));
    p.setPen(QColor(128, 128, 128));
    for (int y = 6; y <= 12; y += 2)
        p.drawLine(5, y, 11, y);
    return QIcon(pm);
}

} // namespace

std::string CurrentDirectoryBytes() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

namespace {

// An absolute path without "." and ".." parts or doubled slashes, as the path reads.
std::string CleanPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string& part : parts)
        clean += "/" + part;
    return clean.empty() ? "/" : clean;
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

} // namespace

std::vector<std::string> TWadFolder::Files(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return names;
    // The names as the directory holds them, whatever bytes they are made of. A name beginning
    // with a dot is no hidden file on Windows; devices, directories and links that lead to no
    // WAD file are left out by the WAD step's own rule, so the list shows what a Run takes.
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (IsWadFileName(name) && WadFileBehind(Joined(folder, name))) names.push_back(name);
    }
    ::closedir(d);
    // By name as Windows sorts "*.wad": "A.WAD" before "b.wad".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string fa = FoldedAscii(a), fb = FoldedAscii(b);
        return fa != fb ? fa < fb : a < b;
    });
    return names;
}

bool TWadFolder::Follow(const std::string& wad) {
    selected.clear();
    unshown.clear();
    if (NoWadChosen(wad)) return true;
    // A game directory moved with its WADs: the file of that name in it stands for a gone one.
    const std::string path = StoredWadInGameDir(wad);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string target = CurrentDirectoryBytes();
    if (slash == 0)
        target = "/";
    else if (slash != std::string::npos)
        target = CleanPath(path.front() == '/' ? path.substr(0, slash)
                                               : Joined(target, path.substr(0, slash)));

    struct stat st {};
    const bool enterable = ::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                           ::access(target.c_str(), X_OK) == 0;
    if (name.empty() || !enterable) return false;
    const std::vector<std::string> files = Files(target);
    if (std::find(files.begin(), files.end(), name) != files.end()) {
        folder = target;
        selected = name;
        return true;
    }
    // A file the list does not show (one not called *.wad) is still the profile's: it keeps it,
    // and so does a save while no other file is chosen.
    if (!WadFileBehind(Joined(target, name))) return false;
    folder = target;
    unshown = wad;
    return true;
}

std::string TWadFolder::PathOf(const std::string& name) const {
    return name.empty() ? std::string() : Joined(folder, name);
}

TWadList::TWadList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setIconSize({16, 16});
    setItemDelegate(new RowHeightDelegate(this));
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // A file chosen in the list, or none, replaces the one it could not show.
        if (!filling_) state_.unshown.clear();
        emit Changed();
    });
    Fill();
}

// Lists the folder again (files may have come or gone) and selects state_.selected.
void TWadList::Fill() {
    static const QIcon glyph = FileGlyph();
    const QScopedValueRollback filling(filling_, true);
    clear();
    // Each byte of a name as the Latin-1 character of its number, as the store holds it.
    for (const std::string& name : TWadFolder::Files(state_.folder))
        addItem(new QListWidgetItem(glyph, Latin1Text(name)));
    if (state_.selected.empty()) return;
    const auto found =
        findItems(Latin1Text(state_.selected), Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (found.isEmpty()) return;
    found[0]->setSelected(true);
    setCurrentItem(found[0]);
    scrollToItem(found[0]);
}

void TWadList::Show(TWadFolder state) {
    const QSignalBlocker quiet(this);
    state_ = std::move(state);
    Fill();
}

bool TWadList::Follow(const std::string& wad) {
    {
        const QScopedValueRollback filling(filling_, true);
        clearSelection();
    }
    const bool ok = state_.Follow(wad);
    Fill();
    return ok;
}

std::string TWadList::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return state_.unshown;
    return state_.PathOf(Latin1Bytes(selected[0]->text()));
}

} // namespace vfe
