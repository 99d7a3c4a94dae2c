/*
 * Builds the file listing's progress window as one column of labels above a Cancel button, with
 * Draw writing the current filtered count into its label.
 */
#include "ui/list_progress_form.h"

#include "foundation/generic_texts.h"
#include "foundation/question_host.h"

#include <QVBoxLayout>

// Counts is kept by reference and has to outlive the window.
TFListProgressForm::TFListProgressForm(TFListProgress& Counts, TFProgress* Progress, QWidget* Parent)
    : tZQForm(QStringLiteral("FListProgress"), Parent), counts_(Counts) {
    setWindowTitle(QStringLiteral("Progress Building File Lists"));
    BorderStyle = TFormBorderStyle::bsDialog;
    auto* layout = new QVBoxLayout(this);
    auto label = [&](const char* Name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(Name));
        // Keeps characters such as < in a path from being read as markup.
        l->setTextFormat(Qt::PlainText);
        layout->addWidget(l);
        return l;
    };
    lbTitle = label("lbTitle");
    lbTitle->setText(QStringLiteral("Building File List"));
    Label1 = label("Label1");
    lbPath = label("lbPath");
    lbEntriesFound = label("lbEntriesFound");
    lbEntriesAdded = label("lbEntriesAdded");
    lbFiltered = label("lbFiltered");
    CancelButton = new TZQButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter never cancels the listing by accident.
    CancelButton->setAutoDefault(false);
    CancelButton->setText(txtCancel());
    layout->addWidget(CancelButton, 0, Qt::AlignHCenter);
    // Without a Progress the button does nothing. The click is only passed on and does not close
    // the window; Progress is held as a bare pointer and must live as long as the button can be
    // clicked.
    if (Progress)
        QObject::connect(CancelButton, &QPushButton::clicked, this, [Progress] { Progress->CancelButtonClick(); });
    DoCreate();
    Draw();
}

void TFListProgressForm::Draw() {
    lbFiltered->setText(QStringLiteral("Filtered (ignored): ") + QString::number(counts_.FilteredCount()));
}
