// The small controls the program's forms are built from: the push button whose geometry is
// measured 1 pixel inside its real bounds, the label with suffix, dot leader and letter case, the
// label an edit box carries with it (placed to its left or above it, optionally styled after a
// model label), the edit box with such a label, and the clickable link label.
//
// GUI thread only. Failure contract: nothing here raises.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <cstdint>
#include <functional>

// The program's push button. Left, Top, Width and Height are the real bounds shrunk by 1 pixel
// on every side.
class TZQButton : public QPushButton {
public:
    explicit TZQButton(QWidget* Parent = nullptr) : QPushButton(Parent) {}
    int Left() const { return x() + 1; }
    int Top() const { return y() + 1; }
    int Width() const { return width() - 2; }
    int Height() const { return height() - 2; }
    void SetLeft(int V) { move(V - 1, y()); }
    void SetTop(int V) { move(x(), V - 1); }
    void SetWidth(int V) { resize(V + 2, height()); }
    void SetHeight(int V) { resize(width(), V + 2); }
    void SetBounds(int L, int T, int W, int H) { setGeometry(L - 1, T - 1, W + 2, H + 2); }
};

enum class CL_CharCase { ccNormal, ccUpperCase, ccLowerCase, ccProperCase };

// Text in the letter case Case.
QString ApplyCharCase(const QString& Text, CL_CharCase Case);

// A label that can add a suffix, fill its free width with a dot leader and change the letter case
// of its caption.
class CL_CustomLabel : public QLabel {
public:
    explicit CL_CustomLabel(QWidget* Parent = nullptr);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& Value);
    bool DotLeader() const { return dotLeader_; }
    void SetDotLeader(bool Value);
    QString Suffix() const { return suffix_; }
    void SetSuffix(const QString& Value);
    bool SuffixBeforeDots() const { return suffixBeforeDots_; }
    void SetSuffixBeforeDots(bool Value);
    CL_CharCase CharCase() const { return charCase_; }
    void SetCharCase(CL_CharCase Value);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool Value);
    // May change the text (and font) about to be drawn.
    std::function<void(CL_CustomLabel&, QString&, QFont&)> OnGetLabel;

    // The text as drawn in a width of Width pixels: letter case, suffix and dot leader applied.
    QString DrawnText(int Width) const;

protected:
    virtual void GetLabelText(QString& Text, QFont& Font) const;
    // Told after every change of appearance.
    virtual void LabelChanged() {}
    void changed();
    void paintEvent(QPaintEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    QString caption_;
    bool dotLeader_ = false;
    QString suffix_;
    bool suffixBeforeDots_ = false;
    CL_CharCase charCase_ = CL_CharCase::ccNormal;
    bool autoSize_ = true;
};

class AL_AutoLabel;
class tZQLabeledEdit;

// The label an auto-label makes.
class AL_Label : public CL_CustomLabel {
public:
    explicit AL_Label(AL_AutoLabel* Owner, QWidget* Parent);
    ~AL_Label() override;
    AL_AutoLabel* AutoLabel() const { return autoLabel_; }
    // The auto-labels that take their style from this label.
    QList<AL_AutoLabel*> ModelRefs;

protected:
    void LabelChanged() override;

private:
    AL_AutoLabel* autoLabel_;
};

enum class AL_AutoLabelKind { albNone, albLeft, albTop };
enum AL_AutoLabelOption : uint32_t {
    albAlignToModel = 1,
    albLowerCase = 2,
    albOnlyFirstCharUpper = 4,
    albBoldIfRequired = 8,
    albDotLeader = 16,
    albSuffixBeforeDots = 32,
};

// Places a label beside or above its edit box.
class AL_AutoLabel {
public:
    explicit AL_AutoLabel(QWidget* Owner);
    ~AL_AutoLabel();

    AL_AutoLabelKind Kind() const { return kind_; }
    void SetKind(AL_AutoLabelKind Value);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& Value);
    QString Suffix() const { return suffix_; }
    void SetSuffix(const QString& Value);
    int RelativePosition() const { return relativePosition_; }
    void SetRelativePosition(int Value);
    int Margin() const { return margin_; }
    void SetMargin(int Value);
    uint32_t Options() const { return options_; }
    void SetOptions(uint32_t Value);
    QWidget* Model() const { return model_; }
    void SetModel(QWidget* Value);

    AL_Label* theLabel() const { return label_; }
    // The model's label: the model itself when it is a label, the attached label of a labeled edit
    // (made first when MakeIt).
    QLabel* GetModelLabel(bool MakeIt) const;
    void ModelChanged() { Make(); }
    // Lays the label out.
    void Make();

private:
    friend class AL_Label;
    friend class tZQLabeledEdit;
    void leaveModel();
    AL_AutoLabelKind kind_ = AL_AutoLabelKind::albNone;
    QString caption_;
    QString suffix_;
    int relativePosition_ = 0;
    int margin_ = 3;
    QPointer<QWidget> model_;
    uint32_t options_ = 0;
    AL_Label* label_ = nullptr;
    QWidget* owner_;
    bool destroying_ = false;
};

// An edit box with an attached label that follows its position, visibility and enabled state.
class tZQLabeledEdit : public QLineEdit {
public:
    explicit tZQLabeledEdit(QWidget* Parent = nullptr);
    ~tZQLabeledEdit() override;
    AL_AutoLabel& AutoLabel() { return autoLabel_; }
    void setVisible(bool Visible) override;

protected:
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    AL_AutoLabel autoLabel_;
};

enum class TUrlType { utCustom, utFile, utFtp, utGopher, utHttp, utHttps, utMail, utNews, utTelnet, utWais };

// A clickable label that opens an address built from a scheme and a URL.
class THotLinkLabel : public QLabel {
public:
    explicit THotLinkLabel(QWidget* Parent = nullptr);

    bool ShowUrlHint() const { return showUrlHint_; }
    void SetShowUrlHint(bool Value);
    QString MailBody() const { return mailBody_; }
    void SetMailBody(const QString& Value);
    QString MailSubject() const { return mailSubject_; }
    void SetMailSubject(const QString& Value);
    QString URL() const { return url_; }
    void SetURL(const QString& Value);
    TUrlType URLType() const { return urlType_; }
    void SetURLType(TUrlType Value);
    QString CustomURLType() const { return customUrlType_; }
    void SetCustomURLType(const QString& Value);
    bool Synchronize() const { return synchronize_; }
    void SetSynchronize(bool Value);
    bool Hover = true;
    bool LinkUnderlined = true;
    QColor HotLinkColor = Qt::blue;

    QString ComposedURL() const;
    // What a click does: opens the address (with Hover on), then runs OnClick.
    void Click();
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
    // A link given a focus policy is a control like a button: Space or Enter clicks it, and it
    // draws a focus frame while it has the focus.
    void keyPressEvent(QKeyEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;

private:
    void refresh(bool Hint, bool Caption);
    bool showUrlHint_ = false;
    QString mailBody_;
    QString mailSubject_;
    QString url_;
    TUrlType urlType_ = TUrlType::utHttp;
    QString customUrlType_;
    bool synchronize_ = false;
};

// Opens a link label's address; the desktop's opener unless a test replaces it.
extern std::function<intptr_t(const QString&)> HotLinkOpener;
