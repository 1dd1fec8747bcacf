// "Высоты (SRTM)...": the folder of SRTM elevation tiles, typed or picked with "Обзор...", or "Нет"
// for none. A folder that cannot be read is refused under the field and the dialog stays open, so the
// choice in use stays as it was.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class CDemFolderDlg : public QDialog {
    Q_OBJECT
  public:
    // folder: the one in use, "" for none.
    explicit CDemFolderDlg(const QString& folder, QWidget* parent = nullptr);

    // Closes with an empty field (no heights) or a folder that can be read; otherwise says why.
    void accept() override;

    // The folder as accepted, absolute; "" for none.
    QString Folder() const { return m_strFolder; }

    QLineEdit* Edit() const { return m_edit; }
    QLabel* ErrorText() const { return m_error; }
    QPushButton* BrowseButton() const { return m_browseButton; }
    QPushButton* NoneButton() const { return m_noneButton; }
    QPushButton* OkButton() const { return m_okButton; }

  private:
    void OnBrowse();
    void OnNone();

    QLineEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_noneButton = nullptr;
    QPushButton* m_okButton = nullptr;
    QString m_strFolder;
};

// The menu command: the dialog over the folder in use, and the choice kept when it closes with one.
void OnDemFolder(QWidget* parent);
