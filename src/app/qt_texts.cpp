/*
 * Sets the default locale to Chinese (China) and installs two translators, once per process: Qt's
 * own catalogue when it loads, and a small one built in code for the file dialog's type names.
 */
#include "app/qt_texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

/// What Debian's catalogue leaves out: the file dialog's type column names
/// folders and drives from a context it has no entries for.
class FileTypeNames : public QTranslator {
public:
    using QTranslator::QTranslator;

    // The translator answers from code, not from a loaded file, so it always reports itself
    // non-empty.
    [[nodiscard]] bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0) {
            // A null string means no entry here, so Qt falls back to other translators or the
            // source text.
            return {};
        }
        static const QHash<QByteArray, QString> names{
            {"Drive", QStringLiteral("驱动器")},      {"File", QStringLiteral("文件")},
            {"Folder", QStringLiteral("文件夹")},     {"Alias", QStringLiteral("替身")},
            {"Shortcut", QStringLiteral("快捷方式")},
        };
        return names.value(QByteArray(source));
    }
};

} // namespace

void installChineseQtTexts() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* catalogue = new QTranslator(QCoreApplication::instance());
    // Looks in Qt's translations directory for a "qt" file matching the Chinese locale; if none
    // loads, the unused translator is deleted and Qt's texts stay English.
    if (catalogue->load(chinese, QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(catalogue);
    } else {
        delete catalogue;
    }
    // Installed after the catalogue, so Qt searches it first; outside its five words it returns
    // nothing and the catalogue answers.
    QCoreApplication::installTranslator(new FileTypeNames(QCoreApplication::instance()));
}
