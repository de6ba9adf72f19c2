// The main window: creation and destruction with the store, the modified state, the enabling of
// the commands, the keyboard rules and the commands of the profile list.
#include "app/Main.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <sys/stat.h>
#include <vector>

#include "about/AboutPages.h"
#include "app/ListBox.h"
#include "artwork/Artwork.h"
#include "editor/Latin1.h"
#include "editor/SettingsControls.h"
#include "editor/SettingsPages.h"
#include "launch/DesktopEntry.h"
#include "launch/LaunchSequence.h"
#include "launch/RunLog.h"
#include "launch/RunRecord.h"
#include "platform/FileIo.h"
#include "platform/Identity.h"
#include "profiles/ProfileStore.h"
#include "profiles/StoreKeys.h"
#include "profiles/StoreRescue.h"
#include "ui_Main.h"

namespace vfe {

namespace {

constexpr const char* kReadyLong = "Ready to kick some ass (press \"Run\" button to start The "
                                   "Action) ...";
constexpr const char* kModifiedText = "Modified. Press the save button to save changes.";

// Qt reads "[*]" in a window title as the modified marker; a doubled one shows as itself.
QString LiteralTitle(QString title) {
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    return title;
}

} // namespace

TVarnokFrontEnd_Vux::TVarnokFrontEnd_Vux(TMainEnv env, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      env_(std::move(env)), ui_(std::make_unique<Ui::TVarnokFrontEnd_Vux>()) {
    ui_->setupUi(this);
    ConfigList_ = ui_->ConfigList;
    PageControl1_ = ui_->PageControl1;
    setFixedSize(573, 348);

    // The two pages without settings are made the first time they are shown.
    auto* doom = new TDoomSheet;
    ui_->Pages->AddPage(doom, QStringLiteral("Varnok"), [doom] { doom->Build(); });
    auto* about = new TAboutSheet(env_.openLink);
    ui_->Pages->AddPage(about, QStringLiteral("About"), [about] { about->Build(); });

    StyleBanner(ui_->Label5);
    ui_->AddButton->setIcon(GlyphIcon(Glyph::AddSheet, false));
    ui_->SaveButton->setIcon(GlyphIcon(Glyph::Floppy, true));
    ui_->DelButton->setIcon(GlyphIcon(Glyph::Cross, true));
    ui_->RenameButton->setIcon(GlyphIcon(Glyph::RenameSheet, false));
    ui_->RunButton->setIcon(GlyphIcon(Glyph::Exclamation, true));
    // A screen reader names each tool button by its hint, as a sighted user learns it.
    for (QToolButton* button :
         {ui_->AddButton, ui_->SaveButton, ui_->DelButton, ui_->RenameButton, ui_->RunButton})
        button->setAccessibleName(button->toolTip());

    names_ = new TConfigNames(profiles_.Whole(), this);
    ConfigList_->SetNames(names_);
    NameAfter(ConfigList_, ui_->Label7);
    QPalette listColours = ConfigList_->palette();
    listColours.setColor(QPalette::Base, listColours.color(QPalette::Button));
    ConfigList_->setPalette(listColours);

    Popup_ = new QMenu(this);
    Popup_->setObjectName(QStringLiteral("Popup"));
    Popup_->addAction(ui_->Add1);
    Popup_->addAction(ui_->Delete1);
    Popup_->addAction(ui_->Rename1);
    Popup_->addSeparator()->setObjectName(QStringLiteral("N1"));
    Popup_->addAction(ui_->Savechanges1);
    Popup_->addAction(ui_->Run1);
    Popup_->addSeparator()->setObjectName(QStringLiteral("N2"));
    Popup_->addAction(ui_->Quit1);
    // The items' shortcuts are dispatched by eventFilter, only while the list has the focus.
    for (QAction* item : Popup_->actions())
        item->setShortcutContext(Qt::WidgetShortcut);
    connect(Popup_, &QMenu::aboutToShow, this, &TVarnokFrontEnd_Vux::PopupPopup);
    connect(ConfigList_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        Popup_->popup(ConfigList_->viewport()->mapToGlobal(pos));
    });

    connect(ui_->AddButton, &QToolButton::clicked, this, &TVarnokFrontEnd_Vux::AddButtonClick);
    connect(ui_->SaveButton, &QToolButton::clicked, this, &TVarnokFrontEnd_Vux::SaveButtonClick);
    connect(ui_->DelButton, &QToolButton::clicked, this, &TVarnokFrontEnd_Vux::DelButtonClick);
    connect(ui_->RenameButton, &QToolButton::clicked, this,
            &TVarnokFrontEnd_Vux::RenameButtonClick);
    connect(ui_->RunButton, &QToolButton::clicked, this, &TVarnokFrontEnd_Vux::RunButtonClick);
    connect(ui_->Add1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::AddButtonClick);
    connect(ui_->Delete1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::DelButtonClick);
    connect(ui_->Rename1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::RenameButtonClick);
    connect(ui_->Savechanges1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::SaveButtonClick);
    connect(ui_->Run1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::RunButtonClick);
    connect(ui_->Quit1, &QAction::triggered, this, &TVarnokFrontEnd_Vux::Quit1Click);
    connect(ConfigList_, &TListBox::Click, this, &TVarnokFrontEnd_Vux::ConfigListClick);
    connect(ConfigList_, &TListBox::DblClick, this, &TVarnokFrontEnd_Vux::ConfigListDblClick);

    PageControl1_->SetModifiedHandler([this](bool value) { SetModified(value); });

    // Centred on the screen by the program itself, so it holds without a window manager too.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(width() / 2, height() / 2));

    // Key preview: the window sees every key typed in any of its controls first.
    qApp->installEventFilter(this);
    ConfigList_->setFocus();
}

TVarnokFrontEnd_Vux::~TVarnokFrontEnd_Vux() {
    qApp->removeEventFilter(this);
    // The list goes before the gate, which may still wait for the read.
    profiles_.OnWhole(nullptr);
}

void TVarnokFrontEnd_Vux::FormCreate(TStoreReader& store) {
    try {
        TStoreRead read = store.Take();
        userSuffix_ = read.store->UserSuffix();
        const int32_t firstRow = read.firstRow;
        const std::optional<StoreFailure> failure = std::move(read.failure);
        ConfigList_->Quietly([&] {
            profiles_ = TProfileGate(std::move(read));
            names_->Reset(profiles_.Filling(), profiles_.Early());
        });
        // Once the read has ended, the rows not read yet show their names, in place, and what
        // showing the first profile changed in its copy (a WAD that is gone, dropped) goes to
        // its record, as a change the exit writes.
        if (TStoreEarly* early = profiles_.Early()) {
            firstShown_ = std::make_unique<TConfigCollection>();
            early->shown.Items(0).CopyProfileTo(firstShown_->Add());
        }
        profiles_.OnWhole([this, firstRow] {
            names_->TakeWhole();
            if (firstShown_)
                firstShown_->Items(0).CopyProfileTo(profiles_.Filling().Items(firstRow));
            firstShown_.reset();
        });
        if (profiles_.Early())
            store.WhenComplete([this] {
                QMetaObject::invokeMethod(
                    this, [this] { profiles_.Whole(); }, Qt::QueuedConnection);
            });
        // What the commands change from here on is what the exit writes.
        profiles_.MarkUnchanged();
        if (failure) {
            std::string text = ReadErrorText(env_.storePath, failure->message);
            if (!failure->cause.empty()) text += "\r" + failure->cause;
            ShowError(QStringLiteral("Error"), Latin1Text(text));
        }
        modified_ = false;
        UpdateCommands();
        if (names_->rowCount() > 0) {
            ConfigList_->SelectRow(firstRow);
            // The profile at the first row is read whole already; the others may still be being
            // read.
            UpdateCommands();
            ShowSelected(firstShown_ ? &firstShown_->Items(0) : &profiles_.Whole().Items(firstRow));
        }
        // A store that could not be read whole would not take them either.
        if (!failure) BringBackRescue();
        // After the first paint: what a game changed since the last exit.
        QTimer::singleShot(0, this, [this] { TakeInGameValues(); });
    } catch (const std::exception& e) {
        ShowError(QString::fromLatin1(kApplicationTitle), QString::fromLocal8Bit(e.what()));
    }
}

std::optional<StoreFailure> TVarnokFrontEnd_Vux::SaveStore() {
    // With no command having changed the profiles, a store that still is the file read and
    // would be written as it is costs nothing; else the save edits only what changed.
    return profiles_.Store().Save(ConfigList_->SelectedRow());
}

void TVarnokFrontEnd_Vux::BringBackRescue() {
    // The usual start pays one look for a file that is not there.
    const std::string copy = RescuePath(env_.storePath, userSuffix_);
    struct stat st {};
    if (copy.empty() || ::lstat(copy.c_str(), &st) != 0) return;
    // A start that could not save them either leaves them where they are, and says nothing.
    if (!StoreWritable(env_.storePath)) return;
    const std::unique_ptr<TRescue> rescue = FindRescue(env_.storePath, userSuffix_);
    if (!rescue) return;
    TConfigCollection& configs = profiles_.Whole();
    const TBringBack plan =
        PlanBringBack(*rescue, configs, SectionAsLoaded(profiles_.Store().Seen(), userSuffix_));
    rescuePath_ = rescue->path;
    rescueId_ = rescue->id;
    // The store holds them all already: the exit's save removes the copy, and nothing is said.
    if (!plan.Changes(*rescue, configs)) return;
    int row = ConfigList_->SelectedRow();
    ConfigList_->Quietly([&] {
        if (plan.replace) {
            while (configs.Count() > 0)
                names_->Delete(configs.Count() - 1);
            for (int n = 0; n < rescue->configs.Count(); ++n)
                rescue->configs.Items(n).CopyProfileTo(names_->Add());
            row = FirstRow(rescue->lastIndex, configs.Count());
        } else {
            for (const int n : plan.added)
                rescue->configs.Items(n).CopyProfileTo(names_->Add());
        }
    });
    ConfigList_->SelectRow(row);
    ConfigListClick();
    // Edits the store has not seen yet: the exit writes them.
    SetModified(true);
    std::string text;
    if (plan.replace)
        text = "The profiles that an earlier exit could not save were brought back from\r" +
               rescue->path + "\r(kept " + rescue->made + ").";
    else
        text = std::to_string(plan.added.size()) +
               (plan.added.size() == 1 ? " profile" : " profiles") +
               " that an earlier exit could not save were brought back from\r" + rescue->path +
               "\r(kept " + rescue->made +
               ").\rThe store has changed since: they follow its own profiles in the list.";
    text += "\rThey show as unsaved edits; the exit saves them into\r\"" + env_.storePath + "\".";
    // Shown once the loop runs, over the window whose list it speaks of.
    QMetaObject::invokeMethod(
        this,
        [this, box = Latin1Text(text)] {
            env_.dialogs.Message(this, TDialogs::Icon::None, QString::fromLatin1(kApplicationTitle),
                                 box);
        },
        Qt::QueuedConnection);
}

std::optional<TRescueKept> TVarnokFrontEnd_Vux::KeepProfiles() {
    TConfigCollection& configs = profiles_.Whole();
    if (profiles_.Store().Since() == SinceLoad::Unchanged) return std::nullopt;
    return KeepRescue(env_.storePath, userSuffix_, configs, ConfigList_->SelectedRow(),
                      SectionAsLoaded(profiles_.Store().Seen(), userSuffix_), rescueId_);
}

void TVarnokFrontEnd_Vux::ForgetRescue() {
    if (!rescuePath_.empty()) RemoveRescue(rescuePath_, rescueId_);
}

void TVarnokFrontEnd_Vux::FormDestroy() {
    try {
        const std::optional<StoreFailure> failure = SaveStore();
        if (!failure) return ForgetRescue();
        // Kept before the box shows: a second signal while it waits ends the process at once.
        const std::optional<TRescueKept> kept = KeepProfiles();
        std::string text = WriteErrorText(env_.storePath, failure->message);
        if (!failure->cause.empty()) text += "\r" + failure->cause;
        if (kept && kept->error.empty())
            text +=
                "\rYour profiles were kept in " + kept->path + "; the next start brings them back.";
        else if (kept)
            text += "\rYour profiles could not be kept either (" + kept->error +
                    "): the edits of this run are lost.";
        ShowError(QStringLiteral("Error"), Latin1Text(text));
    } catch (const std::exception& e) {
        ShowError(QString::fromLatin1(kApplicationTitle), QString::fromLocal8Bit(e.what()));
    }
}

void TVarnokFrontEnd_Vux::FormDestroyWithoutDisplay() {
    try {
        if (SaveStore())
            KeepProfiles();
        else
            ForgetRescue();
    } catch (const std::exception&) {
    }
}

void TVarnokFrontEnd_Vux::SetWayOut(std::function<void()> wayOut) {
    wayOut_ = std::move(wayOut);
}

void TVarnokFrontEnd_Vux::closeEvent(QCloseEvent* event) {
    // The window always lets itself be closed, and nothing asks about edits.
    event->accept();
    if (wayOut_) QMetaObject::invokeMethod(this, wayOut_, Qt::QueuedConnection);
}

void TVarnokFrontEnd_Vux::ShowError(const QString& caption, const QString& text) {
    env_.dialogs.Message(this, TDialogs::Icon::Error, caption, text);
}

void TVarnokFrontEnd_Vux::SetModified(bool value) {
    if (value == modified_) return;
    modified_ = value;
    ui_->StatusLabel->setText(QString::fromLatin1(value ? kModifiedText : kReadyLong));
    UpdateCommands();
}

void TVarnokFrontEnd_Vux::UpdateCommands() {
    ui_->Delete1->setEnabled(ConfigList_->SelectedRow() >= 0);
    ui_->Rename1->setEnabled(ui_->Delete1->isEnabled());
    ui_->Run1->setEnabled(ui_->Delete1->isEnabled());
    ui_->DelButton->setEnabled(ui_->Delete1->isEnabled());
    ui_->RenameButton->setEnabled(ui_->Rename1->isEnabled());
    ui_->RunButton->setEnabled(ui_->Run1->isEnabled());
    ui_->SaveButton->setEnabled(modified_);
    ui_->Savechanges1->setEnabled(ui_->SaveButton->isEnabled());
}

void TVarnokFrontEnd_Vux::PopupPopup() {
    UpdateCommands();
}

void TVarnokFrontEnd_Vux::Quit1Click() {
    // The window always lets itself be closed (Qt's default), and nothing asks about edits.
    close();
}

QAction* TVarnokFrontEnd_Vux::PopupItemFor(const QKeyEvent& key) const {
    int code = key.key();
    if (code == Qt::Key_Return) code = Qt::Key_Enter;
    const QKeyCombination pressed(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(code));
    for (QAction* item : Popup_->actions())
        if (!item->shortcut().isEmpty() && item->shortcut()[0] == pressed) return item;
    return nullptr;
}

// When captions of the window share an accelerator, Qt hands the key to each in turn. A key
// stands for one control: the first of them in the window's order, every time.
bool TVarnokFrontEnd_Vux::ActFirstAccelerator(const QKeySequence& key) {
    struct Candidate {
        QWidget* target;
        bool click; // a button is pressed; a label's buddy or a group takes the focus
    };
    std::vector<Candidate> candidates;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled()) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->buddy() && QKeySequence::mnemonic(label->text()) == key)
                candidates.push_back({label->buddy(), false});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->shortcut() == key) candidates.push_back({button, true});
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (QKeySequence::mnemonic(group->title()) == key) candidates.push_back({group, false});
        }
    }
    if (candidates.empty()) return false;
    // The window's order is its tab order.
    auto rank = [this](QWidget* target) {
        QWidget* anchor = target->focusProxy() ? target->focusProxy() : target;
        int n = 0;
        for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain(), ++n)
            if (w == anchor) return n;
        return n;
    };
    const Candidate* first = &candidates.front();
    for (const Candidate& c : candidates)
        if (rank(c.target) < rank(first->target)) first = &c;
    if (first->click) {
        if (first->target->focusPolicy() != Qt::NoFocus)
            first->target->setFocus(Qt::ShortcutFocusReason);
        static_cast<QAbstractButton*>(first->target)->animateClick();
    } else {
        QWidget* focus = first->target->focusProxy() ? first->target->focusProxy() : first->target;
        // A radio group gives the focus to its selected item, as a click on its caption would.
        for (auto* item : first->target->findChildren<QRadioButton*>())
            if (item->isChecked()) focus = item;
        focus->setFocus(Qt::ShortcutFocusReason);
    }
    return true;
}

bool TVarnokFrontEnd_Vux::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!shortcut->isAmbiguous() || !widget || widget->window() != this) return false;
        return ActFirstAccelerator(shortcut->key());
    }
    if (type == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            enterReleasedAt_ = key->timestamp();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    // Only the first receiver: a key a control ignores travels on to its parents.
    if (QWidget* focus = QApplication::focusWidget(); focus ? widget != focus : widget != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    QAction* item = widget == ConfigList_ ? PopupItemFor(*key) : nullptr;
    if (type == QEvent::ShortcutOverride) {
        // The list's menu keys are the list's: no other shortcut may take them.
        if (item) key->accept();
        return item != nullptr;
    }
    if (item) {
        // The key belongs to the menu, enabled item or not.
        PopupPopup();
        if (item->isEnabled() && !(item == ui_->Run1 && RepeatedEnter(*key))) item->trigger();
        return true;
    }
    // The control's own key-down handling comes first, then the character reaches the preview.
    PageControl1_->ControlKeyDown(widget);
    const bool runs = IsRunKey(*key);
    FormKeyPress(*key);
    // The Enter that ran the profile is done. A control that lets it pass on (a spin box, the
    // WAD list) would hand it to the window once more after the Run's box has gone, when no
    // control has the focus yet, and that would be taken for a new press.
    if (runs) return true;
    if (widget == ConfigList_ && !key->text().isEmpty()) ConfigListKeyPress();
    return false;
}

bool TVarnokFrontEnd_Vux::RepeatedEnter(const QKeyEvent& key) const {
    // X repeats a held key as a release and a press of one time stamp. Qt marks the press only
    // when it finds both queued together, which a busy machine can split; the time says it.
    return key.isAutoRepeat() || (key.timestamp() != 0 && key.timestamp() == enterReleasedAt_);
}

bool TVarnokFrontEnd_Vux::IsRunKey(const QKeyEvent& key) const {
    // With Ctrl or Alt held Enter types no Enter character.
    return !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
           (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && !RepeatedEnter(key);
}

void TVarnokFrontEnd_Vux::FormKeyPress(const QKeyEvent& key) {
    // With Ctrl or Alt held these keys type no Esc or Enter character.
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return;
    switch (key.key()) {
    case Qt::Key_Escape:
        // Terminate at once: the run ends without asking the window whether it may close.
        if (wayOut_)
            QMetaObject::invokeMethod(this, wayOut_, Qt::QueuedConnection);
        else
            QCoreApplication::exit(0);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (IsRunKey(key)) RunButtonClick();
        break;
    default:
        break;
    }
}

void TVarnokFrontEnd_Vux::SetProfileCaption(const std::string& name) {
    setWindowTitle(LiteralTitle(Latin1Text(name) + QStringLiteral(" - ") +
                                QString::fromLatin1(kApplicationTitle)));
}

void TVarnokFrontEnd_Vux::ConfigListClick() {
    TConfigCollection& configs = profiles_.Whole();
    UpdateCommands();
    const int row = ConfigList_->SelectedRow();
    ShowSelected(row >= 0 ? &configs.Items(row) : nullptr);
}

void TVarnokFrontEnd_Vux::ShowSelected(TConfigItem* profile) {
    if (profile) {
        SetProfileCaption(profile->Name);
        PageControl1_->ShowProfile(*profile);
    }
    SetModified(false);
}

void TVarnokFrontEnd_Vux::ConfigListKeyPress() {
    ConfigListClick();
}

void TVarnokFrontEnd_Vux::ConfigListDblClick() {
    RunButtonClick();
}

void TVarnokFrontEnd_Vux::AddButtonClick() {
    const TConfigCollection& configs = profiles_.Whole();
    // One more than a start can read would leave a store no later save may write.
    if (configs.Count() >= kMaxProfiles) {
        env_.dialogs.Message(this, TDialogs::Icon::None, QString::fromLatin1(kApplicationTitle),
                             QStringLiteral("The store holds at most %1 profiles: delete one "
                                            "before you add another.")
                                 .arg(kMaxProfiles));
        return;
    }
    QString name = QStringLiteral("Config_%1").arg(configs.Count() + 1);
    if (!env_.dialogs.InputQuery(this, QStringLiteral("Type name of then new config"),
                                 QStringLiteral("Name:"), name))
        return;
    ConfigList_->Quietly([&] { names_->Add().Name = Latin1Bytes(name); });
    ConfigList_->SelectRow(configs.Count() - 1);
    ConfigListClick();
}

void TVarnokFrontEnd_Vux::DelButtonClick() {
    const TConfigCollection& configs = profiles_.Whole();
    UpdateCommands();
    const int row = ConfigList_->SelectedRow();
    if (row < 0) return;
    const QString question = QStringLiteral("Do you really want to delete item \"") +
                             Latin1Text(configs.Items(row).Name) + QStringLiteral("\" ?");
    if (!env_.dialogs.Confirm(this, QStringLiteral("Confirm"), question)) return;
    ConfigList_->Quietly([&] { names_->Delete(row); });
    // varnok-run's menu entries of this directory follow the profiles' positions.
    DesktopEntriesAfterDelete(DataHome(), DirectoryOf(OwnExecutablePath()), row);
    ConfigList_->SelectRow(row < configs.Count() ? row : row - 1);
    ConfigListClick();
    // No profile is left to name in the caption.
    if (configs.Count() == 0) setWindowTitle(QString::fromLatin1(kApplicationTitle));
}

void TVarnokFrontEnd_Vux::RenameButtonClick() {
    const TConfigCollection& configs = profiles_.Whole();
    UpdateCommands();
    const int row = ConfigList_->SelectedRow();
    if (row < 0) return;
    QString name = Latin1Text(configs.Items(row).Name);
    if (!env_.dialogs.InputQuery(this, QStringLiteral("Type a NEW name"),
                                 QStringLiteral("NEW Name:"), name))
        return;
    names_->Rename(row, Latin1Bytes(name));
    DesktopEntriesAfterRename(DataHome(), DirectoryOf(OwnExecutablePath()), row,
                              Latin1Text(configs.Items(row).Name).toStdString());
    SetProfileCaption(configs.Items(row).Name);
}

void TVarnokFrontEnd_Vux::SaveButtonClick() {
    TConfigCollection& configs = profiles_.Whole();
    UpdateCommands();
    const int row = ConfigList_->SelectedRow();
    if (row < 0 || !modified_) return;
    PageControl1_->StoreProfile(configs.Items(row));
    SetModified(false);
}

void TVarnokFrontEnd_Vux::RunButtonClick() {
    const TConfigCollection& configs = profiles_.Whole();
    UpdateCommands();
    const int row = ConfigList_->SelectedRow();
    if (row < 0) return;
    SaveButtonClick();
    // What the last game changed goes in first, so that this Run writes it.
    TakeInGameValues();
    RunLog log = RunLog::Open();
    env_.starter.PrepareNextStart(log.Fd(), /*watch=*/true);
    const TConfigItem& profile = configs.Items(row);
    // A read-only doom1.wad copied from any profile's WAD is no last copy of its bytes.
    std::vector<std::string> wads;
    for (int i = 0; i < configs.Count(); ++i)
        if (i != row) wads.push_back(configs.Items(i).Wad);
    const LaunchResult result = RunLaunchSequence(profile, env_.starter, env_.trash, wads);
    std::unique_ptr<WatchedProgram> game = env_.starter.TakeStarted();
    env_.starter.PrepareNextStart(-1, false);
    if (result.kind != LaunchResult::Started) {
        // Nothing ran: the last run's log stays the last. The starter's sentence holds file
        // names and the system's texts, in the locale's encoding.
        env_.dialogs.Message(this, TDialogs::Icon::None, QString::fromLatin1(kApplicationTitle),
                             result.kind == LaunchResult::CannotStart
                                 ? QString::fromLocal8Bit(result.boxText)
                                 : Latin1Text(result.boxText));
        return;
    }
    log.Name();
    if (result.written)
        RunRecord::Write({env_.storePath, userSuffix_, row, profile.Name}, profile, ".doomrc",
                         *result.written, game ? game->Pid() : 0);
    if (game) {
        WatchGame(std::move(game));
        gameLog_ = std::move(log);
    }
}

void TVarnokFrontEnd_Vux::WatchGame(std::unique_ptr<WatchedProgram> game) {
    // A game still watched from an earlier Run is left to the reaper.
    delete gameWatch_;
    game_ = std::move(game);
    gameStarted_ = std::chrono::steady_clock::now();
    if (game_->Fd() >= 0) {
        auto* notifier = new QSocketNotifier(game_->Fd(), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TVarnokFrontEnd_Vux::GameEnded);
        gameWatch_ = notifier;
        return;
    }
    // No pidfd (an older kernel, no descriptor left): asked every quarter second, which the
    // reap's WNOHANG allows.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &TVarnokFrontEnd_Vux::GameEnded);
    poll->start(250);
    gameWatch_ = poll;
}

void TVarnokFrontEnd_Vux::GameEnded() {
    const std::optional<ProgramEnd> end = game_ ? game_->Reap() : std::nullopt;
    if (!end) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - gameStarted_).count();
    // Off before the game's descriptor closes: the notifier goes only later, and the loop would
    // poll a closed descriptor (or another file's that took its number) until then.
    if (auto* notifier = qobject_cast<QSocketNotifier*>(gameWatch_)) notifier->setEnabled(false);
    if (auto* poll = qobject_cast<QTimer*>(gameWatch_)) poll->stop();
    gameWatch_->deleteLater();
    gameWatch_ = nullptr;
    game_.reset();
    TakeInGameValues();
    // The game's own log, wherever a later run's log has put it.
    const RunLog log = std::move(gameLog_);
    if (const std::optional<std::string> text = EarlyFailureText(*end, seconds, log.Path()))
        env_.dialogs.Message(this, TDialogs::Icon::None, QString::fromLatin1(kApplicationTitle),
                             QString::fromLocal8Bit(*text));
}

void TVarnokFrontEnd_Vux::TakeInGameValues() {
    const std::string store = StoreIdentity(env_.storePath);
    CollectLastRun(".doomrc", [&](const RunRecord::Outcome& run) {
        if (run.profile.store != store || run.profile.section != userSuffix_) return false;
        TakeInProfileValues(run.profile.index, run.profile.name, run.changes);
        return true;
    });
    const PendingValues pending = PendingValues::Take(env_.storePath, userSuffix_);
    for (const PendingValues::Entry& e : pending.entries)
        TakeInProfileValues(e.index, e.name, {e.change});
}

void TVarnokFrontEnd_Vux::TakeInProfileValues(int32_t index, const std::string& name,
                                              const std::vector<GameChange>& changes) {
    TConfigCollection& configs = profiles_.Whole();
    // The profile that ran, where it still is: a profile renamed or moved since is not it.
    if (index < 0 || index >= configs.Count() || configs.Items(index).Name != name) return;
    TConfigItem& profile = configs.Items(index);
    if (index != ConfigList_->SelectedRow()) {
        ApplyGameChanges(profile, changes);
        return;
    }
    if (!modified_) {
        if (ApplyGameChanges(profile, changes).empty()) return;
        PageControl1_->ShowProfile(profile);
        SetModified(false);
        return;
    }
    // The pages hold edits not saved yet: a value the player changed there stays, the others
    // show the game's.
    TConfigCollection scratch;
    TConfigItem& shown = scratch.Add();
    profile.CopyProfileTo(shown);
    PageControl1_->StoreProfile(shown);
    const std::vector<GameChange> applied = ApplyGameChanges(profile, changes);
    if (applied.empty()) return;
    ApplyGameChanges(shown, applied);
    PageControl1_->ShowProfile(shown);
    SetModified(true);
}

} // namespace vfe
