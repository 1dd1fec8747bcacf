/*
 * Makes a dock pane whose docked title strip is a custom widget. CCoolBarTitle draws two ridges
 * and a close box, handles presses on the box itself and ignores other presses, so QDockWidget
 * drags the pane. When the pane floats, OnTopLevelChanged removes the strip so Qt's own caption is
 * used, raises the minimum size and schedules FitOnScreen to keep the floating frame on its
 * screen. Docking puts the strip back. Both the close box and a close request only hide the pane.
 */
#include "ui/cool_bar.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>

// The strip above a docked pane: two ridges to grab and the close box at the right.
class CCoolBarTitle : public QWidget {
  public:
    explicit CCoolBarTitle(CCoolBar* bar) : QWidget(bar), m_bar(bar)
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

    // The strip's height is the gripper size plus 6, which is 18 pixels.
    QSize sizeHint() const override { return {CCoolBar::kMinDockedSize.width(), CCoolBar::kGripperSize + 6}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    QRect CloseBoxRect() const
    {
        const int box = CCoolBar::kCloseBoxSize;
        // The box is 13 pixels square, 3 pixels from the right edge and centred vertically: in a
        // 200 by 18 strip it lies at (184, 2).
        return {width() - box - 3, (height() - box) / 2, box, box};
    }

  protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPalette& pal = palette();
        p.fillRect(rect(), pal.color(QPalette::Button));
        const QColor light = pal.color(QPalette::Light);
        const QColor shadow = pal.color(QPalette::Dark);

        // Two ridges, each a raised 3-pixel strip, 3 pixels apart, ending 3 pixels left of the box.
        const QRect box = CloseBoxRect();
        const int left = 2;
        const int right = box.left() - 3;
        const int top = height() / 2 - 3;
        for (int ridge = 0; ridge < 2; ++ridge) {
            const QRect r(left, top + 3 * ridge, right - left, 3);
            DrawOutline(p, r, light, shadow);
        }

        // The close box: sunk while pushed, raised while hovered, flat otherwise.
        p.fillRect(box, pal.color(QPalette::Button));
        if (m_pushed)
            DrawOutline(p, box, shadow, light);
        else if (m_hovered)
            DrawOutline(p, box, light, shadow);
        QPen pen(pal.color(QPalette::ButtonText));
        pen.setWidth(1);
        p.setPen(pen);
        // Each diagonal is drawn twice, one pixel apart, for a 2-pixel stroke; when pushed, the
        // cross shifts one pixel right and down.
        const QRect cross = box.adjusted(3, 3, -4, -4);
        const int offset = m_pushed ? 1 : 0;
        for (int d = 0; d < 2; ++d) {
            p.drawLine(cross.topLeft() + QPoint(d + offset, offset),
                       cross.bottomRight() + QPoint(d + offset - 1, offset));
            p.drawLine(cross.bottomLeft() + QPoint(d + offset, offset),
                       cross.topRight() + QPoint(d + offset - 1, offset));
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // Only a left press inside the box is taken, and it keeps the box pushed until the
        // release.
        if (event->button() == Qt::LeftButton && CloseBoxRect().contains(event->position().toPoint())) {
            m_pushed = true;
            update();
            event->accept();
            return;
        }
        // Anything else drags the pane through the dock widget.
        event->ignore();
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        // Mouse tracking, set in the constructor, makes moves arrive without a button held, so
        // hover follows the cursor. While the box is pushed, moves are accepted so no drag starts.
        const bool over = CloseBoxRect().contains(event->position().toPoint());
        if (over != m_hovered) {
            m_hovered = over;
            update();
        }
        if (m_pushed) {
            event->accept();
            return;
        }
        event->ignore();
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (!m_pushed) {
            event->ignore();
            return;
        }
        m_pushed = false;
        update();
        event->accept();
        // The pane hides only when the button is released while still over the box; sliding off
        // first cancels.
        if (CloseBoxRect().contains(event->position().toPoint()))
            m_bar->hide();
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        // A double click on the box is swallowed, so quick clicks there never float or dock the
        // pane.
        if (CloseBoxRect().contains(event->position().toPoint())) {
            event->accept();
            return;
        }
        event->accept();
        m_bar->setFloating(!m_bar->isFloating());
    }

    void leaveEvent(QEvent*) override
    {
        if (m_hovered) {
            m_hovered = false;
            update();
        }
    }

  private:
    static void DrawOutline(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
    {
        // The top and left edges stop one pixel short, so the bottom-right colour owns the
        // top-right and bottom-left corners.
        p.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), topLeft);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), topLeft);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    }

    CCoolBar* m_bar;
    bool m_pushed = false;
    bool m_hovered = false;
};

CCoolBar::CCoolBar(const QString& title, QWidget* parent) : QDockWidget(title, parent)
{
    // QMainWindow::saveState matches dock widgets by object name, which here is the title.
    setObjectName(title);
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    m_title = new CCoolBarTitle(this);
    setTitleBarWidget(m_title);
    setMinimumSize(kMinDockedSize);
    connect(this, &QDockWidget::topLevelChanged, this, &CCoolBar::OnTopLevelChanged);
}

QWidget* CCoolBar::GripperWidget() const
{
    // The strip is detached from the pane while floating, so there is no gripper to return.
    return isFloating() ? nullptr : m_title;
}

QRect CCoolBar::CloseBoxRect() const
{
    return m_title->CloseBoxRect();
}

void CCoolBar::closeEvent(QCloseEvent* event)
{
    // A close request never destroys the pane; the "Вид" toggles show it again.
    event->ignore();
    hide();
}

void CCoolBar::FitOnScreen()
{
    QScreen* shown = screen();
    if (!isFloating() || !shown)
        return;
    // A pane as tall as the docked window would float with its caption and lower edge off screen.
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    // Decoration is the frame's extra size over the client area; room is what is left for the
    // client on the available screen area.
    const QSize decoration = frame.size() - size();
    const QSize room = available.size() - decoration;
    // Example: on a 1920 by 1040 area with 10 by 30 pixels of decoration, a 300 by 1100 pane
    // becomes 300 by 1010. It is never made smaller than 37 by 32.
    const QSize fitted = size().boundedTo(room).expandedTo(kMinFloatSize);
    if (fitted != size())
        resize(fitted);
    QPoint at = frameGeometry().topLeft();
    // The max keeps a frame wider or taller than the screen pinned to the left or top edge,
    // instead of inverting the clamp range.
    at.setX(std::clamp(at.x(), available.left(),
                       std::max(available.left(), available.right() - frame.width() + 1)));
    at.setY(std::clamp(at.y(), available.top(),
                       std::max(available.top(), available.bottom() - frameGeometry().height() + 1)));
    if (at != frameGeometry().topLeft())
        move(at);
}

void CCoolBar::OnTopLevelChanged(bool floating)
{
    // Floating, the pane lives in a small frame with its own caption and close button.
    if (floating) {
        setTitleBarWidget(nullptr);
        m_title->hide();
        setMinimumSize(kMinFloatSize);
        // Qt places the frame once the pane has left its dock.
        QTimer::singleShot(0, this, &CCoolBar::FitOnScreen);
    } else {
        setTitleBarWidget(m_title);
        m_title->show();
        setMinimumSize(kMinDockedSize);
    }
}
