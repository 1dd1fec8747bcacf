// The three read-only information dialogs: one labelled, read-only row per value and a "Закр" button.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QLineEdit;
class QPushButton;

class CInfoDlgBase : public QDialog {
    Q_OBJECT
  public:
    // The edit control of a row, in the order the rows were added (for tests and for the subclasses).
    QLineEdit* Field(int row) const { return m_fields.at(row); }
    int FieldCount() const { return static_cast<int>(m_fields.size()); }

  protected:
    // widthUnits x heightUnits is the dialog's size; labelUnits the width kept for the labels.
    CInfoDlgBase(QWidget* parent, const QString& caption, int widthUnits, int heightUnits, int labelUnits);
    void AddRow(const QString& label);
    void showEvent(QShowEvent* event) override;
    // Puts the members into the fields.
    virtual void LoadFields() = 0;

  private:
    std::vector<QLineEdit*> m_fields;
    QPushButton* m_pClose = nullptr;
    int m_widthUnits;
    int m_heightUnits;
    int m_labelUnits;
};
