// The launch layer is toolkit-free: this must not compile.
#include <QString>
