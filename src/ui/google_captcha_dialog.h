// "Google Account Login": the captcha window of the Google account log-in. It shows the picture
// the service sent and asks for the word in it.
//
// GUI thread only. Failure contract: nothing raises; a picture that cannot be decoded leaves the
// picture area empty (the person can still cancel).
#pragma once

#include "ui/base_form.h"
#include "ui/controls.h"

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QString>

class TFGoogleCaptcha : public tZQForm {
public:
    explicit TFGoogleCaptcha(QWidget* Parent = nullptr);
    ~TFGoogleCaptcha() override;

    // Loads the JPEG picture Image into imCaptcha; false when it is no picture Qt can read.
    bool LoadPicture(const QByteArray& Image);

    QLabel* imCaptcha;
    QLabel* Label1;
    QLineEdit* edCaptcha;
    TZQButton* btOK;
    TZQButton* btCancel;
};

// Shows the window modally with the picture Image. True when it was closed with OK, Answer holding
// the text typed; false when cancelled.
bool AskGoogleCaptcha(const QByteArray& Image, QString& Answer);
