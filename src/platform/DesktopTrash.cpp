// Where the trash lies and what its info file says come from Qt (the XDG base directories, the
// mount table, URL escaping, the date); the link itself is the platform's.
#include "app/DesktopTrash.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace vfe {

namespace {

std::string Bytes(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The device of path, or of its nearest ancestor that exists: the trash may not exist yet.
bool DeviceOf(QString path, dev_t& device) {
    for (;;) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const QString parent = QFileInfo(path).path();
        if (parent == path) return false;
        path = parent;
    }
}

// The .trashinfo of a file deleted now; path is absolute for the home trash and relative to the
// top directory for a trash there, as the freedesktop.org trash rules recommend, so that the
// medium may move.
std::string InfoText(const QByteArray& path) {
    return Bytes("[Trash Info]\nPath=" + QUrl::toPercentEncoding(path, "/") + "\nDeletionDate=" +
                 QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss").toLatin1() + "\n");
}

} // namespace

TrashedFile TDesktopTrash::Link(const std::string& path) {
    const QString file =
        QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath();
    const QByteArray local = QFile::encodeName(file);
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0) return {};

    // Only a trash on the file's own file system can take a link of it.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    dev_t homeDevice = 0;
    if (!dataHome.isEmpty() && DeviceOf(dataHome, homeDevice) && homeDevice == st.st_dev) {
        if (!QDir().mkpath(dataHome)) return {};
        return LinkIntoTrashDir(Bytes(local), Bytes(QFile::encodeName(dataHome + "/Trash")),
                                InfoText(local));
    }
    const QByteArray top = QFile::encodeName(QStorageInfo(QFileInfo(file).path()).rootPath());
    if (top.isEmpty()) return {};
    const QByteArray prefix = top.endsWith('/') ? top : top + '/';
    const QByteArray relative = local.startsWith(prefix) ? local.mid(prefix.size()) : local;
    for (const std::string& dir : TopDirTrashes(Bytes(top), ::geteuid()))
        if (TrashedFile entry = LinkIntoTrashDir(Bytes(local), dir, InfoText(relative)))
            return entry;
    return {};
}

Trash& UserTrash() {
    static TDesktopTrash trash;
    return trash;
}

} // namespace vfe
