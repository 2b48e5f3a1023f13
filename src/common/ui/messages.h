#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace counsel {

// Every message box and input box of the client goes through here, so that tests can record
// the texts and answer the questions.
class Messages {
public:
    enum class Icon { None, Information, Warning, Critical, Question };
    enum class Buttons { Ok, YesNo };
    enum class Answer { Ok, Yes, No, Cancel };

    struct Request {
        Icon icon = Icon::None;
        Buttons buttons = Buttons::Ok;
        QString text;
        QString title;          // empty: the application's title
        bool defaultNo = false; // the No button is preselected
        bool isInput = false;
        QString inputDefault;
        bool secret = false;    // an input whose characters are not shown as typed
    };
    struct Reply {
        Answer answer = Answer::Ok;
        QString input;
    };
    using Handler = std::function<Reply(QWidget* parent, const Request&)>;

    static void information(QWidget* parent, const QString& text, const QString& title = {});
    static void warning(QWidget* parent, const QString& text, const QString& title = {});
    static void critical(QWidget* parent, const QString& text, const QString& title = {});
    // A box with no icon, as some notices are.
    static void plain(QWidget* parent, const QString& text, const QString& title = {});
    // Yes/No; true for Yes.
    static bool question(QWidget* parent, const QString& text, const QString& title = {},
                         Icon icon = Icon::Question, bool defaultNo = false);
    // An input box; false when cancelled.
    static bool input(QWidget* parent, const QString& prompt, QString& value, const QString& title = {});
    // An input box for a secret: what is typed is masked.
    static bool secretInput(QWidget* parent, const QString& prompt, QString& value, const QString& title = {});

    // The title of boxes that carry none of their own.
    static QString applicationTitle();

    // Replaces the interactive boxes (tests); an empty handler restores them.
    static void setHandler(Handler handler);

private:
    static Reply show(QWidget* parent, const Request& request);
};

} // namespace counsel
