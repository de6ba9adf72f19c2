// The "Varnok" page (DoomSheet) and the About page (AboutSheet) with its link labels.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class DoomSheet;
class AboutSheet;
} // namespace Ui

namespace vfe {

// Opens a link target through the desktop's handler; false when it could not.
using LinkOpener = std::function<bool(const QString& target)>;

// One link label of the About page: its place within Panel1, its caption and its target.
struct TLinkEntry {
    const char* name;
    int left, top, width, height;
    const char* caption;
    const char* target;
};

// The banner of the three pages: " Varnok Front-End 1.0 " on the banner colour, large and bold.
void StyleBanner(QLabel* banner);

// A label that looks like a link and reports left-button clicks and double clicks.
class TLinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TLinkLabel(const TLinkEntry& entry, QWidget* parent = nullptr);

  signals:
    void Click();
    void DblClick();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    // A press on this label whose release has not come yet; a double click consumes it, so
    // that the release ending a double click is no third event.
    bool pressed_ = false;
};

// The "Varnok" page: banner Label2 and the empty, read-only Memo1.
class TDoomSheet : public QWidget {
    Q_OBJECT
  public:
    explicit TDoomSheet(QWidget* parent = nullptr);
    ~TDoomSheet() override;

    // Makes the page's content; a page control calls it before the page first shows.
    void Build();

  private:
    std::unique_ptr<Ui::DoomSheet> ui_;
};

// The About page: banner HeaderLabel, Panel1 with Memo2, Label1 and the six link labels.
class TAboutSheet : public QWidget {
    Q_OBJECT
  public:
    explicit TAboutSheet(LinkOpener opener, QWidget* parent = nullptr);
    ~TAboutSheet() override;

    // Makes the page's content; a page control calls it before the page first shows.
    void Build();

    // Opens target through the opener; a failure (false or an exception) passes silently.
    void OpenLink(const QString& target);

    // Click and double click of every link label: opens that label's target.
    void LinkClick(const TLinkEntry& link);

  private:
    std::unique_ptr<Ui::AboutSheet> ui_;
    LinkOpener opener_;
};

// The note shown in Memo2, ten lines.
QString AboutNote();

} // namespace vfe
