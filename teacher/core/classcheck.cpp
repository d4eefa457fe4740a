#include "classcheck.h"

#include <QFile>

namespace companys::teacher {

namespace {

// The file's line as the teacher wrote it (undecodable bytes shown as replacements).
QString lineText(const QByteArray& bytes, int line) {
    QByteArrayView data(bytes);
    if (data.startsWith("\xEF\xBB\xBF")) data = data.sliced(3);
    for (int n = 1; !data.isEmpty(); ++n) {
        const qsizetype end = data.indexOf('\n');
        QByteArrayView raw = end < 0 ? data : data.first(end);
        if (n == line) {
            if (raw.endsWith('\r')) raw.chop(1);
            return QString::fromUtf8(raw);
        }
        if (end < 0) break;
        data = data.sliced(end + 1);
    }
    return {};
}

}  // namespace

ClassCheck checkClassList(const QByteArray& bytes) {
    ClassCheck check;
    check.bytes = bytes;
    server::ClassListError error;
    check.list = server::parseClassList(bytes, &error);
    // The library reports one error today; when it returns them all, take its list here.
    if (!check.list) check.errors = {error};
    return check;
}

ClassCheck checkClassFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ClassCheck check;
        check.errors = {
            {0, QStringLiteral("no es pot llegir el fitxer: %1").arg(file.errorString())}};
        return check;
    }
    return checkClassList(file.readAll());
}

QStringList ClassCheck::describe() const {
    QStringList out;
    for (const server::ClassListError& e : errors) {
        if (e.line == 0) {
            out << e.message;
        } else {
            out << QStringLiteral("Línia %1: «%2» — %3")
                       .arg(e.line)
                       .arg(lineText(bytes, e.line), e.message);
        }
    }
    return out;
}

}  // namespace companys::teacher
