// A docking pane with a gripper strip and a close box while docked. A close request only hides it;
// double-clicking the gripper floats or docks it; its edges are dragged through the dock layout.
#pragma once

#include <QDockWidget>
#include <QSize>

class CCoolBarTitle;

class CCoolBar : public QDockWidget {
    Q_OBJECT
  public:
    static constexpr QSize kMinDockedSize{33, 32};
    static constexpr QSize kMinFloatSize{37, 32};
    static constexpr int kGripperSize = 12;
    static constexpr int kCloseBoxSize = 13;

    CCoolBar(const QString& title, QWidget* parent);

    bool HasGripper() const { return !isFloating(); }
    // The title strip drawn while docked (gripper and close box); null while floating.
    QWidget* GripperWidget() const;
    // The close box within the gripper strip, in the strip's coordinates.
    QRect CloseBoxRect() const;
    // Floating, the pane's frame is made to lie wholly on its screen.
    void FitOnScreen();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void OnTopLevelChanged(bool floating);

    CCoolBarTitle* m_title = nullptr;
};
