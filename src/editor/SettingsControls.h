// The kinds of control the settings pages are made of, each with the rule by which it shows and
// gives back a profile field: spin edit, radio group, 8-bit text edit rule and the WAD file list.
// What a spin edit, a radio group and the WAD list show is a widget-free state (TBoundedNumber,
// TRadioChoice, TWadFolder) that the widget and the adapter of a page not built yet both go by.
#pragma once

#include <QButtonGroup>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QStringList>
#include <QValidator>

#include <initializer_list>
#include <string>
#include <vector>

class QLineEdit;

namespace vfe {

// The number a spin edit or a track bar shows: a number past a bound shows that bound (a QSlider
// clamps the same way by itself).
struct TBoundedNumber {
    int minimum = 0, maximum = 0, value = 0;

    // Shows number; true when the value shown changes, which the control tells as a change.
    bool Show(int number);
    bool operator==(const TBoundedNumber&) const = default;
};

// The selection of a radio group: items numbered from 0, index the selected one, -1 for none.
struct TRadioChoice {
    int items = 0, index = -1;

    // Past the last item selects the last one, a negative number none. True when another item
    // becomes selected, which the group tells as a click.
    bool Select(int number);
    bool operator==(const TRadioChoice&) const = default;
};

// A spin edit: the text is what counts. Reading takes the whole number written in the edit,
// brought into range, or the minimum when the text is no whole number (empty, a lone sign).
class TSpinEdit : public QSpinBox {
    Q_OBJECT
    Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)
  public:
    explicit TSpinEdit(QWidget* parent = nullptr);

    // The typing limit of the edit; 0 for none.
    int maxLength() const { return maxLength_; }
    void setMaxLength(int length);

    // Shows number by the rule of TBoundedNumber.
    void ShowValue(int number);
    int ReadValue() const;

  signals:
    // Every change of the text: a typed character, a step of an arrow, a new value set.
    void Changed();

  private:
    int maxLength_ = 0;
};

// A radio group: a captioned frame with one column of items numbered from 0, of which at most
// one is selected (-1: none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ ItemIndex WRITE setItemIndex)
  public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList items() const { return items_; }
    void setItems(const QStringList& items);

    int ItemIndex() const { return buttons_.checkedId(); }
    TRadioChoice Choice() const { return {static_cast<int>(items_.size()), ItemIndex()}; }
    // Selects by the rule of TRadioChoice.
    void SetItemIndex(int number);
    void setItemIndex(int index) { SetItemIndex(index); } // the form's property setter

    QAbstractButton* Item(int index) const { return buttons_.button(index); }

  signals:
    // Another item became selected, by the user or by the program; never for the item that
    // was selected already.
    void Clicked();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void ArrangeItems();

    QStringList items_;
    QButtonGroup buttons_;
    int pendingIndex_ = -1; // an index set before the items
};

// The typing rule of every 8-bit text edit, the prompts' included: only characters that Latin-1
// has (one byte each) and no line end or NUL, which a line of the store cannot hold; and, with a
// limit, no typing past limit characters. A longer text set through SetWholeText stays whole;
// typing may shorten it but not lengthen it.
class TTextEditRule : public QValidator {
    Q_OBJECT
  public:
    // limit 0: no typing limit of the rule's own (the edit's maximum length may still apply).
    explicit TTextEditRule(QLineEdit* edit, int limit = 0);
    State validate(QString& input, int& pos) const override;

    // Sets text whole, however long, in an edit that carries this rule.
    static void SetWholeText(QLineEdit* edit, const QString& text);

  private:
    int limit_;
    qsizetype shownLength_ = 0; // the length of the text the edit holds
};

// Each radio group is one stop in the tab order; its items follow its first one.
void ChainRadioItems(std::initializer_list<TRadioGroup*> groups);

// A label whose caption shows its accelerator letter underlined also when it is tied to no
// control (a Qt label shows an untied one's ampersand as it is); such a label takes no key.
class TCaptionLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A screen reader names a control by the label beside it: Qt finds a tied label's text by itself
// for most controls, not an untied one's, nor any label's for a list. Gives control the label's
// caption without its ampersand, and an untied label its own, as it would read it otherwise.
void NameAfter(QWidget* control, QLabel* label);

// The process's current directory as the system's bytes.
std::string CurrentDirectoryBytes();

// What the WAD file list shows, kept apart from the widget so that a page not built yet holds it
// too: one folder, the files in it that the WAD step takes (a name ending in ".wad" in any case,
// as the mask matches on Windows; a regular file, or a link to one), sorted by name, and the
// selected one. Folder and names are the system's bytes, shown as Latin-1 characters, so that a
// name of any bytes is listed and given back as the store holds it. Paths are kept in the
// system's own form: folder + "/" + name. A stored path may use either separator, so a path
// written by a Windows build ("...\\x.wad") is followed as well. The process's current directory
// never changes: the launch works there.
struct TWadFolder {
    std::string folder = CurrentDirectoryBytes();
    std::string selected; // a name in folder; empty: none
    // A stored path whose file exists but is not listed (not called *.wad): what the list gives
    // back while no file is chosen in it, so that a profile does not lose it by being shown.
    std::string unshown;

    // The folder's WAD files, in the list's order.
    static std::vector<std::string> Files(const std::string& folder);

    // Moves to the folder of wad and selects the file it names; a path without a folder names a
    // file of the current directory, and so does a stored path whose file is gone while the
    // current directory holds one of its name. Empty selects nothing. False, with nothing
    // selected and the folder left as it was, when the folder cannot be entered or no such file
    // exists at all.
    bool Follow(const std::string& wad);

    // folder + "/" + name; "" for no name.
    std::string PathOf(const std::string& name) const;
};

// The WAD file list widget, showing a TWadFolder.
class TWadList : public QListWidget {
    Q_OBJECT
  public:
    explicit TWadList(QWidget* parent = nullptr);

    // Shows state (folder and selection) as it is, raising no change.
    void Show(TWadFolder state);

    // TWadFolder::Follow, shown.
    bool Follow(const std::string& wad);

    // The full path of the selected file, or "" when none is selected.
    std::string FileName() const;

  signals:
    void Changed();

  private:
    void Fill();

    TWadFolder state_;
    bool filling_ = false; // the program, not the user, changes the selection
};

} // namespace vfe
