// Writes the program icon as PNG files for the desktop's icon theme:
//   IconWriter SIZE FILE [SIZE FILE ...]
// Each file is replaced whole or not at all. Exit code 0 when every file was written, 1 otherwise.
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSaveFile>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "artwork/Artwork.h"

namespace {

bool WriteIcon(int size, const QString& file) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (!vfe::ProgramIcon(size).toImage().save(&out, "PNG")) return false;
    return out.commit();
}

// Qt's warnings here are about the desktop session the tool does not use (no runtime directory,
// no display); only its critical messages concern the icons.
void QuietQt(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "IconWriter: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: IconWriter SIZE FILE [SIZE FILE ...]\n");
        return 2;
    }
    // Drawing needs no display; the tool runs from a terminal without one as well.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QuietQt);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);

    int status = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string text = argv[i];
        std::size_t used = 0;
        int size = 0;
        try {
            size = std::stoi(text, &used);
        } catch (const std::exception&) {
        }
        const QString file = QFile::decodeName(argv[i + 1]);
        if (used != text.size() || size < 1 || size > 1024) {
            std::fprintf(stderr, "IconWriter: not a size from 1 to 1024: %s\n", argv[i]);
            status = 1;
        } else if (!WriteIcon(size, file)) {
            std::fprintf(stderr, "IconWriter: cannot write %s\n", argv[i + 1]);
            status = 1;
        }
    }
    return status;
}
