// field_window: the "other application" of the input-method tests. It shows
// two windows — "main" with a text field and a button, and "other" with a
// second text field — and talks over its standard streams, one line per
// command or event:
//   in:  focus field | focus button | focus other | focus nothing | clear | close main | quit
//   out: ready | focused <name> | text <name> <text> | key <name> press|release <code>
// "focus nothing" hides both windows, so no window of any application has
// focus. Keys are reported when they reach a text field or the button.

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

/// Reports focus, text and keys of the text fields.
class Reporter : public QObject {
public:
    using QObject::QObject;

    void watch(QLineEdit* field) {
        field->installEventFilter(this);
        connect(field, &QLineEdit::textChanged, this,
                [field](const QString& text) { say(u"text "_qs + field->objectName() + u' ' + text); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QString name = watched->objectName();
        if (event->type() == QEvent::FocusIn) {
            say(u"focused "_qs + name);
        } else if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            say(u"key %1 %2 %3"_qs.arg(name, event->type() == QEvent::KeyPress ? u"press"_qs : u"release"_qs)
                    .arg(key->nativeScanCode()));
        }
        return false;
    }
};

void bringForward(QWidget* window, QWidget* focus) {
    window->show();
    window->raise();
    window->activateWindow();
    focus->setFocus(Qt::OtherFocusReason);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Reporter reporter;

    auto* main = new QWidget;
    main->setWindowTitle(u"field_window main"_qs);
    main->setGeometry(100, 100, 420, 160);
    auto* field = new QLineEdit(main);
    field->setObjectName(u"field"_qs);
    field->setMinimumWidth(380);
    auto* button = new QPushButton(u"button"_qs, main);
    button->setObjectName(u"button"_qs);
    button->installEventFilter(&reporter);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->addWidget(field);
    mainLayout->addWidget(button);
    reporter.watch(field);

    QWidget other;
    other.setWindowTitle(u"field_window other"_qs);
    other.setGeometry(600, 100, 420, 160);
    auto* otherField = new QLineEdit(&other);
    otherField->setObjectName(u"other"_qs);
    auto* otherLayout = new QVBoxLayout(&other);
    otherLayout->addWidget(otherField);
    reporter.watch(otherField);

    other.show();
    main->show();
    QPointer<QWidget> mainWindow(main);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        const QString line = in.readLine();
        if (line.isNull() || line == u"quit") {
            app.quit();
        } else if (line == u"focus field" && mainWindow) {
            bringForward(mainWindow, field);
        } else if (line == u"focus button" && mainWindow) {
            bringForward(mainWindow, button);
        } else if (line == u"focus other") {
            bringForward(&other, otherField);
        } else if (line == u"focus nothing") {
            other.hide();
            if (mainWindow) {
                mainWindow->hide();
            }
        } else if (line == u"clear") {
            if (mainWindow) {
                field->clear();
            }
            otherField->clear();
        } else if (line == u"close main") {
            delete mainWindow.data();
        }
    });
    say(u"ready"_qs);
    return app.exec();
}
