// Modal file dialogs and message boxes of the Qt front, owned by the main window.
//
// The file dialogs are Qt's own widgets, never the desktop's native ones: a native
// open dialog will not return the name of a file that does not exist yet, and the
// file types must show exactly the labels of the program's filter list. Qt's dialog
// has no read-only check box to hide and never changes the current directory.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "platform/platform.h"
#include "platform/qt/main_window.h"

namespace {

// Qt's dialog takes a typed name in a missing folder as readily as any other;
// the program relies on the folder being there, so the dialog refuses and stays open.
class ExistingFolderFileDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override {
        const QStringList files = selectedFiles();
        if (!files.isEmpty()) {
            const QFileInfo chosen(files.first());
            // A folder is left to Qt, which opens it instead of returning it.
            if (!chosen.isDir() && !chosen.dir().exists()) {
                // Qt's own wording for a missing folder, so its translations apply.
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                     "correct directory name was given.")
                                         .arg(QDir::toNativeSeparators(chosen.absolutePath())));
                return;
            }
        }
        QFileDialog::accept();
    }
};

std::string RunFileDialog(QFileDialog::AcceptMode mode, const std::string& title, const std::string& defaultName,
                          const std::string& filterList, int32_t preselected) {
    ExistingFolderFileDialog dialog(QtMainWindow(), QString::fromStdString(title));
    dialog.setModal(true);
    // Options first: HideNameFilterDetails decides how the filters below are shown.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Return the name the user chose, not where a link points.
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (mode == QFileDialog::AcceptSave) {
        // The program asks its own overwrite question and settles the extension itself.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(QString());
    }
    const QStringList filters = NameFiltersFromList(filterList);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.value(preselected >= 0 && preselected < filters.size() ? preselected : 0));
    }
    // No default name: the dialog opens wherever Qt chooses, no name typed in.
    if (!defaultName.empty()) dialog.selectFile(QFile::decodeName(defaultName.c_str()));

    BusyCursorPause pause;
    if (dialog.exec() != QDialog::Accepted) return "";
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return "";
    return QFile::encodeName(QDir::toNativeSeparators(files.first())).toStdString();
}

QMessageBox::StandardButton RunMessageBox(const std::string& caption, const std::string& text,
                                          QMessageBox::StandardButtons buttons) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text), buttons,
                    QtMainWindow());
    // The program's texts are plain; a '<' in one must not switch to rich text.
    box.setTextFormat(Qt::PlainText);
    BusyCursorPause pause;
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

std::string ShowOpenDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    return RunFileDialog(QFileDialog::AcceptOpen, title, defaultName, filterList, preselected);
}

std::string ShowSaveDialog(const std::string& title, const std::string& defaultName, const std::string& filterList,
                           int32_t preselected) {
    return RunFileDialog(QFileDialog::AcceptSave, title, defaultName, filterList, preselected);
}

void ShowMessage(const std::string& caption, const std::string& text) {
    RunMessageBox(caption, text, QMessageBox::Ok);
}

bool AskYesNo(const std::string& caption, const std::string& text) {
    return RunMessageBox(caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}
