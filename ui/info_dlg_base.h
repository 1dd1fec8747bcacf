// The three read-only information dialogs: one labelled, read-only row per value and a "Закр" button.
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

class CInfoDlgBase : public QDialog {
    Q_OBJECT
  public:
    // The edit control of a row, in the order the rows were added (for tests and for the subclasses).
    QLineEdit* Field(int row) const { return m_fields.at(row); }
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    // The label of a row, as Field numbers them.
    QString Label(int row) const;

  protected:
    // widthUnits x heightUnits is the dialog's size; labelUnits the width kept for the labels.
    CInfoDlgBase(QWidget* parent, const QString& caption, int widthUnits, int heightUnits, int labelUnits);
    void AddRow(const QString& label);
    // Further rows below the dialog's own, under a heading: the rows added after this are a little
    // closer together, with labels labelUnits wide; the dialog grows to hold them and the button moves
    // below them, while the rows above keep their places and sizes.
    void BeginExtraRows(const QString& heading, int labelUnits);
    // Takes away the heading and the rows added since BeginExtraRows.
    void ClearExtraRows();
    // Widens the dialog by units and returns the place (in pixels) right of row's field, as tall as
    // the field, for something shown beside it. The rows keep their sizes.
    QRect WidenBeside(int row, int units);
    void showEvent(QShowEvent* event) override;
    // Puts the members into the fields.
    virtual void LoadFields() = 0;

  private:
    void PlaceButton();

    std::vector<QLineEdit*> m_fields;
    std::vector<QLabel*> m_labels;
    QPushButton* m_pClose = nullptr;
    int m_widthUnits;
    int m_heightUnits;
    int m_labelUnits;
    int m_extraWidthUnits = 0;
    // The extra rows: where they start, how far down they reach so far, the first of their fields, and
    // the widgets to take away again.
    bool m_extra = false;
    int m_extraLabelUnits = 0;
    int m_extraTop = 0;
    int m_extraBottom = 0;
    size_t m_firstExtraField = 0;
    std::vector<QWidget*> m_extraWidgets;
};
