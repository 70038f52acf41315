// Settings files as another program or a broken disk may leave them, through the client's
// settings-file reader and writer. Reading never fails; a value written is read back as written.
#include "platform/core/Error.h"
#include "platform/core/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

using quellit::IniFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // In memory where the system offers it: every input is written to a file.
    static const auto dir =
        QFileInfo(QStringLiteral("/dev/shm")).isWritable()
            ? std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quellit-fuzz-XXXXXX"))
            : std::make_unique<QTemporaryDir>();
    static const QString path = dir->filePath(QStringLiteral("Client.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    IniFile ini(path);
    for (const char* section : {"Server", "Language", "User", "server"}) {
        for (const char* key : {"Host", "Port", "Id", "UserName", "UserPass", "UserC"}) {
            const QString s = QString::fromLatin1(section);
            const QString k = QString::fromLatin1(key);
            if (ini.readString(s, k, QStringLiteral("-")).size() > 2047)
                std::abort();
            ini.readInteger(s, k, 7);
        }
    }
    try {
        ini.writeString(QStringLiteral("Server"), QStringLiteral("Host"),
                        QStringLiteral("10.1.2.3"));
        ini.writeInteger(QStringLiteral("Language"), QStringLiteral("Id"), 1);
    } catch (const quellit::Error&) {
        return 0; // a file that cannot be written back, such as one with a broken encoding
    }
    if (ini.readString(QStringLiteral("Server"), QStringLiteral("Host"), {}) !=
            QStringLiteral("10.1.2.3") ||
        ini.readInteger(QStringLiteral("language"), QStringLiteral("ID"), 0) != 1)
        std::abort();
    return 0;
}
