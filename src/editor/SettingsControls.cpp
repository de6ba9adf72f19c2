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
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

#include "launch/WadStep.h"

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

QValidator::State TTextEditRule::validate(QString& input, int&) const {
    for (QChar c : input) {
        const char16_t u = c.unicode();
        if (u == 0 || u == '\r' || u == '\n' || u > 0xFF) return Invalid;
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

QStringList TWadFolder::Files(const QString& folder) {
    // Without QDir::Hidden and QDir::System: no dot files, no devices, sockets or broken links.
    // The names as Windows matches "*.wad": "FREEDOOM.WAD", "x.Wad" too.
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    // The WAD step's own rule of what a WAD file is called.
    names.removeIf([](const QString& name) {
        const QByteArray bytes = QFile::encodeName(name);
        return !IsWadFileName(
            std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    });
    return names;
}

bool TWadFolder::Follow(const std::string& wad) {
    selected.clear();
    if (NoWadChosen(wad)) return true;
    const std::string local = WadPathToLocal(wad);
    const QString path =
        QFile::decodeName(QByteArray(local.data(), static_cast<qsizetype>(local.size())));
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    QString target = QDir::currentPath();
    if (slash == 0)
        target = QStringLiteral("/");
    else if (slash > 0)
        target = QDir::cleanPath(QDir::current().absoluteFilePath(path.left(slash)));

    const QFileInfo dirInfo(target);
    if (name.isEmpty() || !dirInfo.isDir() || !dirInfo.isExecutable() ||
        !Files(target).contains(name, Qt::CaseSensitive))
        return false;
    folder = target;
    selected = name;
    return true;
}

std::string TWadFolder::PathOf(const QString& name) const {
    if (name.isEmpty()) return {};
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    path += name;
    const QByteArray bytes = QFile::encodeName(path);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

TWadList::TWadList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setIconSize({16, 16});
    setItemDelegate(new RowHeightDelegate(this));
    connect(this, &QListWidget::itemSelectionChanged, this, &TWadList::Changed);
    Fill();
}

// Lists the folder again (files may have come or gone) and selects state_.selected.
void TWadList::Fill() {
    static const QIcon glyph = FileGlyph();
    clear();
    for (const QString& name : TWadFolder::Files(state_.folder))
        addItem(new QListWidgetItem(glyph, name));
    if (state_.selected.isEmpty()) return;
    const auto found = findItems(state_.selected, Qt::MatchExactly | Qt::MatchCaseSensitive);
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
    clearSelection();
    const bool ok = state_.Follow(wad);
    Fill();
    return ok;
}

std::string TWadList::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? std::string() : state_.PathOf(selected[0]->text());
}

} // namespace vfe
