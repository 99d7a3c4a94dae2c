// The branding customiser: the form in which a partner edits a branding and saves it as a
// branding file. Each control's name is the name the branding file stores its value under; the
// program reads the values by those names.
//
// "Save" writes a plain file, or, when the program was started with exactly the two parameters
// "ENCRYPT" and a pass phrase, the file encrypted with that phrase. "Load..." reads a file through
// the program's branding loader and puts its stored values by name onto the form: controls the
// file lacks keep their current values, stored values of controls the form no longer has are
// dropped.
//
// GUI thread only. Failure contract: a file that cannot be written or read is reported in a box;
// the form keeps its values.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;
class TBrandingForm;

class TForm1 : public QMainWindow {
public:
    explicit TForm1(QWidget* Parent = nullptr);

    QTabWidget* PageControl1;
    QPushButton *btSaveAs, *btLoad, *btSave, *btQuit, *btExport, *btImport;
    QPushButton *btLogo66, *btLogo103, *btLogo82, *tbChooseIcon, *btChooseToolbarIcon;
    QToolButton *tbIcon, *btToolbarIcon, *ElToolButton1;
    QTimer* T = nullptr;

    // The current file (empty until one was chosen or loaded).
    QString FileName;

    // Asks for a file to open or save; the desktop's file dialog unless a test replaces it.
    // Filter as "Branding Files (*.brd)"; empty when cancelled.
    std::function<QString(bool Save, const QString& Filter, const QString& DefaultExt, const QString& Proposed)> ChooseFile;

    // The form's values as the branding file stores them, and back.
    TBrandingForm ToBranding() const;
    void MergeBrandingForm(const TBrandingForm& Source);

    QLineEdit* Edit(const QString& Name) const;
    QCheckBox* Check(const QString& Name) const;
    QPlainTextEdit* Memo(const QString& Name) const;
    QLabel* Image(const QString& Name) const;

    void FormShow();
    void SaveAsClick();
    void SaveClick();
    void LoadClick();
    void ExportClick();
    void ImportClick();
    // Loads a picture file into a logo; Clear first empties it (so cancelling leaves it empty).
    void ChoosePicture(const QString& ImageName, bool ClearFirst);
    void ChooseProgramIcon();
    void ChooseToolbarIcon();
    void SaveIconToFile();

    // The pictures and icons as the file stores them.
    QMap<QString, QByteArray> Pictures;
    QByteArray FormIconData, ToolbarIconData;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void saveTo(const QString& Name);
    void showPicture(const QString& ImageName);
    int FLoadedForms = 0;
};

// The customiser's main block ("quorvanta-customizer"; arguments "ENCRYPT" and the pass phrase).
int CustomizerMain(int argc, char** argv);
