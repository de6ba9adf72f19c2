// The "Varnok" page and the About page: layout under the substitute fonts, and the link labels
// opening their targets through QDesktopServices and a recording xdg-open on PATH.

// Mouse events go through the window system, so a double click arrives as a real one does:
// press, release, double click, release.
#define QTEST_QPA_MOUSE_HANDLING

#include "about/AboutPages.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <gtest/gtest.h>

#include "artwork/Artwork.h"

#include <memory>
#include <stdexcept>

using namespace vfe;

namespace {

// The offscreen platform has no desktop services (QDesktopServices::openUrl only warns and
// returns false there). This handler takes their place the way Qt's generic Unix services work
// under X11: it starts the xdg-open found on PATH, detached, with the encoded URL.
class XdgOpenRoute : public QObject {
    Q_OBJECT
  public slots:
    void openUrl(const QUrl& url) {
        const QString xdgOpen = QStandardPaths::findExecutable("xdg-open");
        if (!xdgOpen.isEmpty())
            QProcess::startDetached(xdgOpen, {QString::fromLatin1(url.toEncoded())});
    }
};

// The opener the main window passes in production.
bool DesktopOpen(const QString& target) {
    return QDesktopServices::openUrl(QUrl(target));
}

// Visible windows other than tooltips: anything a link could have shown.
QWidgetList ShownWindows() {
    QWidgetList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::ToolTip) shown << w;
    return shown;
}

class AboutPages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        record_ = dir_.filePath("opened");
        ASSERT_TRUE(QDir(dir_.path()).mkdir("bin"));
        WriteXdgOpen(0);
        oldPath_ = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir_.filePath("bin")) + ":" + oldPath_);
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &route_, "openUrl");
    }

    void TearDown() override {
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
        qputenv("PATH", oldPath_);
    }

    // The stand-in handler: records its arguments, one line per start, and exits with code.
    void WriteXdgOpen(int code) {
        QFile script(dir_.filePath("bin/xdg-open"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\nexit %2\n")
                         .arg(record_)
                         .arg(code)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The About page as a window of its own, with an opener that counts its calls.
    TAboutSheet& ShowAbout(LinkOpener opener) {
        about_ = std::make_unique<TAboutSheet>([this, opener](const QString& target) {
            ++opens_;
            return opener(target);
        });
        about_->Build();
        about_->resize(569, 321);
        about_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(about_.get()));
        return *about_;
    }

    // The recorded starts, once count of them have arrived (the starts are detached) or after 5 s.
    QStringList Recorded(qsizetype count) const {
        QStringList lines;
        QDeadlineTimer deadline(5000);
        do {
            QFile file(record_);
            if (file.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
            if (lines.size() >= count) break;
            QTest::qWait(10);
        } while (!deadline.hasExpired());
        return lines;
    }

    static constexpr const char* kSchemes[] = {"http", "https", "mailto"};
    QTemporaryDir dir_;
    QString record_;
    QByteArray oldPath_;
    XdgOpenRoute route_;
    std::unique_ptr<TAboutSheet> about_;
    int opens_ = 0;
};

TEST_F(AboutPages, EveryLinkOpensItsTargetOncePerClickAndTwicePerDoubleClick) {
    TAboutSheet& about = ShowAbout(DesktopOpen);
    QStringList expected;
    const auto labels = about.findChildren<TLinkLabel*>();
    ASSERT_EQ(labels.size(), 6);
    for (TLinkLabel* link : labels) {
        SCOPED_TRACE(link->objectName().toStdString());
        // The hint holds the target.
        const QString target = link->toolTip();
        const int before = opens_;

        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_EQ(opens_, before + 1);
        expected << target;
        EXPECT_EQ(Recorded(expected.size()), expected);

        QTest::mouseDClick(link, Qt::LeftButton);
        EXPECT_EQ(opens_, before + 3);
        expected << target << target;
        EXPECT_EQ(Recorded(expected.size()), expected);
    }
    // The mail link reaches the handler as a mailto: address, like the web links.
    EXPECT_TRUE(expected.contains("mailto:varnok-frontend@example.org"));
}

TEST_F(AboutPages, ReleaseOffTheLabelOrOtherButtonsOpenNothing) {
    TAboutSheet& about = ShowAbout(DesktopOpen);
    TLinkLabel* link = about.findChild<TLinkLabel*>("Link1");
    ASSERT_NE(link, nullptr);
    QTest::mousePress(link, Qt::LeftButton);
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(link->width() + 20, link->height() / 2));
    QTest::mouseClick(link, Qt::RightButton);
    QTest::mouseDClick(link, Qt::RightButton);
    EXPECT_EQ(opens_, 0);
}

struct FailingOpener {
    const char* what;
    int xdgOpenExit;
    bool (*open)(const QString&);
};

TEST_F(AboutPages, AFailedOpenShowsNothingAndTheLinksKeepWorking) {
    const FailingOpener cases[] = {
        {"opener returns false", 0, [](const QString&) { return false; }},
        {"opener throws", 0,
         [](const QString&) -> bool { throw std::runtime_error("no handler"); }},
        {"xdg-open exits 1", 1, DesktopOpen},
    };
    for (const FailingOpener& c : cases) {
        SCOPED_TRACE(c.what);
        WriteXdgOpen(c.xdgOpenExit);
        QFile::remove(record_);
        opens_ = 0;
        TAboutSheet& about = ShowAbout(c.open);
        const QWidgetList before = ShownWindows();

        QTest::mouseClick(about.findChild<TLinkLabel*>("Link1"), Qt::LeftButton);
        QTest::mouseDClick(about.findChild<TLinkLabel*>("Link2"), Qt::LeftButton);
        QTest::qWait(50);
        EXPECT_EQ(ShownWindows(), before);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

        // Still answering: the next click reaches the opener again.
        QTest::mouseClick(about.findChild<TLinkLabel*>("Label24"), Qt::LeftButton);
        EXPECT_EQ(opens_, 4);
        EXPECT_TRUE(about.isVisible());
    }
    // The failing xdg-open did run for every open.
    EXPECT_EQ(Recorded(4).size(), 4);
}

TEST_F(AboutPages, LinkLabelsStandAtTheirPlacesLookLikeLinksAndShowWholeCaptions) {
    TAboutSheet& about = ShowAbout(DesktopOpen);
    EXPECT_EQ(about.objectName(), "AboutSheet");
    auto* panel = about.findChild<QFrame*>("Panel1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->geometry(), QRect(0, 40, 569, 277));
    EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);

    const struct {
        const char* name;
        QRect box;
    } places[] = {
        {"Link1", {80, 216, 136, 13}},   {"Link2", {80, 240, 136, 13}},
        {"Link3", {244, 216, 120, 13}},  {"Link4", {245, 240, 96, 13}},
        {"Label23", {398, 216, 88, 13}}, {"Label24", {399, 240, 152, 13}},
    };
    ASSERT_EQ(about.findChildren<TLinkLabel*>().size(), qsizetype(std::size(places)));
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        TLinkLabel* link = about.findChild<TLinkLabel*>(place.name);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->parentWidget(), panel);
        EXPECT_EQ(link->pos(), place.box.topLeft());
        // The caption fits the designed width; only the line height may grow with the font.
        EXPECT_EQ(link->width(), place.box.width());
        const QFontMetrics fm = link->fontMetrics();
        EXPECT_FALSE(link->text().isEmpty());
        EXPECT_LE(fm.horizontalAdvance(link->text()), link->width());
        EXPECT_LE(fm.height(), link->height());

        EXPECT_FALSE(link->toolTip().isEmpty());
        EXPECT_EQ(link->font().family(), "Lucida Console");
        EXPECT_EQ(link->font().pointSize(), 10);
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_FALSE(link->autoFillBackground());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }

    auto* links = about.findChild<QLabel*>("Label1");
    ASSERT_NE(links, nullptr);
    EXPECT_EQ(links->text(), "Some internet links:");
    EXPECT_EQ(links->pos(), QPoint(63, 184));
    EXPECT_LE(links->fontMetrics().horizontalAdvance(links->text()), links->width());
}

TEST_F(AboutPages, TheNoteShowsAllTenLinesUnwrappedAndReadOnly) {
    TAboutSheet& about = ShowAbout(DesktopOpen);
    auto* memo = about.findChild<QPlainTextEdit*>("Memo2");
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->parentWidget()->objectName(), "Panel1");
    EXPECT_EQ(memo->geometry(), QRect(8, 8, 552, 161));
    EXPECT_TRUE(memo->isReadOnly());

    const QStringList lines = memo->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 10);
    EXPECT_TRUE(lines[0].endsWith("December 2026"));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[6].isEmpty());
    for (const QString& line : lines) {
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith('\t')) << line.toStdString();
        }
    }

    // No line wraps, and nothing lies below the box (it has no scroll bars to reach it).
    for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
        EXPECT_EQ(b.layout()->lineCount(), 1) << b.text().toStdString();
    EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
}

TEST(DoomSheet, BannersFitAndMemo1StaysEmptyWhateverIsTyped) {
    TDoomSheet doom;
    TAboutSheet about(DesktopOpen);
    doom.Build();
    about.Build();
    EXPECT_EQ(doom.objectName(), "DoomSheet");
    for (QLabel* banner :
         {doom.findChild<QLabel*>("Label2"), about.findChild<QLabel*>("HeaderLabel")}) {
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->text(), " Varnok Front-End 1.0 ");
        EXPECT_EQ(banner->geometry(), QRect(0, 0, 569, 37));
        EXPECT_EQ(banner->font().pixelSize(), 32);
        EXPECT_TRUE(banner->font().bold());
        EXPECT_LE(banner->fontMetrics().horizontalAdvance(banner->text()), banner->width());
        EXPECT_EQ(banner->palette().color(QPalette::Window), QColor(240, 202, 166));
    }

    auto* memo = doom.findChild<QPlainTextEdit*>("Memo1");
    ASSERT_NE(memo, nullptr);
    EXPECT_EQ(memo->geometry(), QRect(0, 40, 569, 280));
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    doom.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&doom));
    memo->setFocus();
    QApplication::clipboard()->setText("iddqd");
    QTest::keyClicks(memo, "idkfa");
    QTest::keyClick(memo, Qt::Key_Return);
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_TRUE(memo->isReadOnly());
}

} // namespace

#include "AboutPagesTest.moc"
