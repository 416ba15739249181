// Modal file dialogs and message boxes of the Qt front, owned by the main window.
//
// The file dialogs are Qt's own widgets, never the desktop's native ones: a native
// open dialog will not return the name of a file that does not exist yet, and the
// file types must show exactly the labels of the program's filter list and match
// case as the program's own name rules do. Qt's dialog has no read-only check box
// to hide and never changes the current directory.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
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

// Qt's file model writes sizes and dates in the session's locale, whatever the
// application's; the program speaks German, so its dialogs show them in German.
class GermanDetailsModel final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || !index.isValid())
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QLocale german(QLocale::German, QLocale::Germany);
        switch (index.column()) {
            case SizeColumn:
                if (files->isDir(source)) break;
                return german.formattedDataSize(files->size(source));
            case DateColumn:
                return german.toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                break;
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int SizeColumn = 1;
    static constexpr int DateColumn = 3;
};

// A modal dialog opens over the window; what the program drew just before (a new
// selection, say) is put on the screen first, so the user sees what is asked about.
void PresentCanvasNow() {
    if (MainWindow* window = QtMainWindow()) window->Canvas()->repaint();
}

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
    // Patterns match case exactly: the dialog lists only names the program accepts.
    dialog.setFilter(dialog.filter() | QDir::CaseSensitive);
    dialog.setProxyModel(new GermanDetailsModel(&dialog));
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
    // No default name: the dialog opens wherever Qt chooses, no name typed in. A full
    // path opens its folder with its name typed in.
    if (!defaultName.empty()) dialog.selectFile(QFile::decodeName(defaultName.c_str()));

    PresentCanvasNow();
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
    PresentCanvasNow();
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
