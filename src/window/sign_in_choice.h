#pragma once

#include "engine/sign_in.h"

#include <QMutex>
#include <QWidget>

class QComboBox;

Q_DECLARE_METATYPE(SignIn)

// The "Sign in with" row: no sign-in, each browser profile found, or a cookies file. How the batch's
// downloads and the listings sign in; chosen anew in each run.
class SignInChoice : public QWidget {
    Q_OBJECT

public:
    explicit SignInChoice(QWidget* parent = nullptr);

    QComboBox* box() const { return box_; }
    // The choice as it stands; safe to read from any thread.
    SignIn sign_in() const;
    // Signs in with file from now on, as when the user picks it in the chooser.
    void choose_cookies_file(const QString& file);

signals:
    // The user, or choose_cookies_file(), chose how to sign in; not sent when a cancelled file chooser
    // keeps the choice before.
    void chosen(const SignIn& sign_in);

private:
    void entry_chosen(int index);
    void set_sign_in(int index, const SignIn& sign_in);

    QComboBox* box_ = nullptr;
    mutable QMutex mutex_;
    SignIn sign_in_;
    // The entry of sign_in_, for a cancelled file chooser to go back to.
    int index_ = 0;
};
