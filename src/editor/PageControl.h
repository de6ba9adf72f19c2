// A page control whose pages are built the first time they are about to be shown, or when the
// program needs what they hold: a page not yet seen costs nothing at start.
#pragma once

#include <QTabWidget>

#include <functional>
#include <vector>

namespace vfe {

class TPageControl : public QTabWidget {
    Q_OBJECT
  public:
    explicit TPageControl(QWidget* parent = nullptr);

    // Adds page under caption; build fills it once, before it first shows. A page added by a
    // form (addTab) counts as built.
    void AddPage(QWidget* page, const QString& caption, std::function<void()> build);

    // Builds the page at index now unless it is built already.
    void BuildPage(int index);

  private:
    std::vector<std::function<void()>> builders_; // by page index; empty once built
};

} // namespace vfe
