// "Источник тайлов...": asks for the URL template of a tile server and refuses one that cannot work.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class CTileUrlDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CTileUrlDlg(const QString& urlTemplate, QWidget* parent = nullptr);

    // Closes only with a template the basemap can use; otherwise says why under the field and stays open.
    void accept() override;

    // The template as accepted, without surrounding blanks.
    QString Template() const { return m_strTemplate; }

    QLineEdit* Edit() const { return m_edit; }
    QLabel* ErrorText() const { return m_error; }
    QPushButton* OkButton() const { return m_okButton; }

  private:
    QLineEdit* m_edit = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_okButton = nullptr;
    QString m_strTemplate;
};
