// The "Varnok" page (DoomSheet) and the About page (AboutSheet) with its link labels.
#pragma once

#include <QWidget>

#include <functional>

namespace vfe {

// Opens a link target through the desktop's handler; false when it could not.
using LinkOpener = std::function<bool(const QString& target)>;

// The "Varnok" page: banner Label2 and the empty, read-only Memo1.
class TDoomSheet : public QWidget {
    Q_OBJECT
  public:
    explicit TDoomSheet(QWidget* parent = nullptr);
};

// The About page: banner HeaderLabel, Panel1 with Memo2, Label1 and the six link labels.
class TAboutSheet : public QWidget {
    Q_OBJECT
  public:
    explicit TAboutSheet(LinkOpener opener, QWidget* parent = nullptr);

  private:
    LinkOpener opener_;
};

}  // namespace vfe
