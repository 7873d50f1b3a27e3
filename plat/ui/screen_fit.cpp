// Fitting a screen into a bound: as designed, laid out narrower, or in a scroll view with
// its pinned controls in a row along the bottom.
#include "plat/ui/screen_qt.h"

#include "plat/ui/screen_internal.h"
#include "plat/win/win_qt.h"

#include <QApplication>
#include <QFrame>
#include <QScrollBar>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace plat::ui {

using namespace screen_detail;

namespace {

// The least move of a view at `pos`, `length` long, that shows the span [from, from + size):
// none when it shows it already; a span longer than the view shows its start.
int least_scroll(int pos, int length, int from, int size) {
    if (size > length || from < pos) return from;
    if (from + size > pos + length) return from + size - length;
    return pos;
}

}  // namespace

void FittedView::show_control(QWidget* w) {
    QWidget* client = widget();
    if (!client || !w || !client->isAncestorOf(w)) return;
    const QRect c(w->mapTo(client, QPoint(0, 0)), w->size());
    const QSize port = viewport()->size();
    std::vector<QRect> row;
    for (QWidget* l : labels_()) {
        if (!l || !client->isAncestorOf(l) || !l->isVisibleTo(client)) continue;
        const QRect r(l->mapTo(client, QPoint(0, 0)), l->size());
        const int common = std::min(r.bottom(), c.bottom()) - std::max(r.top(), c.top()) + 1;
        if (r.left() < c.left() && r.right() < c.center().x() && 2 * common >= std::min(r.height(), c.height()))
            row.push_back(r);
    }
    std::sort(row.begin(), row.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    QRect target = c;
    for (const QRect& r : row) {
        const QRect both = r | c;
        if (both.width() <= port.width() && both.height() <= port.height()) {
            target = both;
            break;
        }
    }
    horizontalScrollBar()->setValue(least_scroll(horizontalScrollBar()->value(), port.width(), target.left(), target.width()));
    verticalScrollBar()->setValue(least_scroll(verticalScrollBar()->value(), port.height(), target.top(), target.height()));
}

void Screen::resize(int width, int height) {
    width_ = width;
    height_ = height;
    apply_fit();
}

void Screen::fit_within(int max_width, int max_height, std::vector<std::string> pinned) {
    impl_->bound = max_width > 0 && max_height > 0 ? QSize(max_width, max_height) : QSize();
    impl_->pinned = std::move(pinned);
    apply_fit();
}

void Screen::set_min_width(int width) {
    impl_->min_width = std::max(0, width);
    apply_fit();
}

int Screen::min_width() const { return impl_->min_width; }

bool Screen::fitted() const { return impl_->scroll; }

// Lays the screen out for its designed size and its bound: as designed when it fits (or is
// maximised), else in a scroll area with the pinned controls in a row along the bottom.
// Then the window gets the client size that came out.
void Screen::apply_fit() {
    QWidget* top = plat::win::window_widget(hwnd_);
    QWidget* client = impl_->client;
    if (!top || !client) return;
    // Back to the design first: the pinned controls to their places, the client to the window.
    for (auto& m : impl_->moved) {
        if (!m.widget || !m.parent) continue;
        m.widget->setParent(m.parent);
        m.widget->setGeometry(m.geometry);
        m.widget->setHidden(m.hidden);
    }
    impl_->moved.clear();
    if (impl_->scroll) {
        impl_->scroll->takeWidget();
        client->setParent(top);
        client->show();
        delete impl_->scroll.data();
    }
    delete impl_->footer.data();
    const QSize bound = impl_->bound;
    const int bar = top->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A screen that may be laid out narrower than designed takes the bound's width, or the
    // view's beside the vertical scroll bar that a screen too tall for its bound gets, down
    // to its narrowest; its anchored controls follow.
    int lay_w = width_;
    if (!maximized_ && bound.isValid() && width_ > bound.width() && impl_->min_width > 0) {
        lay_w = std::max(impl_->min_width, height_ <= bound.height() ? bound.width() : bound.width() - bar);
        lay_w = std::min(lay_w, width_);
    }
    client->setGeometry(0, 0, lay_w, height_);
    QSize shown(lay_w, height_);
    if (!maximized_ && bound.isValid() && (lay_w > bound.width() || height_ > bound.height())) {
        // The pinned controls, left to right as designed, in a row at the bottom right.
        std::vector<QWidget*> row;
        for (const std::string& name : impl_->pinned) {
            Control* c = find(name);
            QWidget* w = c ? c->impl_->widget.data() : nullptr;
            if (w && w->parentWidget() && std::find(row.begin(), row.end(), w) == row.end()) row.push_back(w);
        }
        std::sort(row.begin(), row.end(), [client](QWidget* a, QWidget* b) {
            const QPoint pa = a->mapTo(client, QPoint(0, 0)), pb = b->mapTo(client, QPoint(0, 0));
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        constexpr int kGap = 8;
        int row_h = 0, row_w = 0;
        for (QWidget* w : row) {
            row_h = std::max(row_h, w->height());
            row_w += w->width();
        }
        const int footer_h = row.empty() ? 0 : row_h + 2 * kGap;
        // The scroll bars take room from the view: a bar for a side that does not fit.
        const int need_h = height_ + footer_h + (lay_w > bound.width() ? bar : 0);
        const int need_w = lay_w + (need_h > bound.height() ? bar : 0);
        shown = QSize(std::min(need_w, bound.width()), std::min(need_h, bound.height()));
        // Buttons that would not fit side by side share the width alike.
        const int room = shown.width() - (int(row.size()) + 1) * kGap;
        const double squeeze = row_w > room && row_w > 0 ? std::max(0.0, double(room) / row_w) : 1.0;

        auto* scroll = new FittedView(top, [this] {
            std::vector<QWidget*> labels;
            for (auto& c : impl_->controls)
                if (c->kind_ == ControlKind::label && c->impl_->widget) labels.push_back(c->impl_->widget.data());
            return labels;
        });
        scroll->setObjectName("qt_screen_scroll");
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(false);
        scroll->setWidget(client);
        // The view is no stop of the Tab walk (its controls are), and whatever control
        // takes the focus is scrolled into view with its row's label.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->horizontalScrollBar()->setFocusPolicy(Qt::NoFocus);
        scroll->verticalScrollBar()->setFocusPolicy(Qt::NoFocus);
        QObject::connect(qApp, &QApplication::focusChanged, scroll,
                         [scroll](QWidget*, QWidget* now) { scroll->show_control(now); });
        scroll->setGeometry(0, 0, shown.width(), std::max(0, shown.height() - footer_h));
        scroll->show();
        impl_->scroll = scroll;
        if (!row.empty()) {
            auto* footer = new QWidget(top);
            footer->setObjectName("qt_screen_footer");
            footer->setAutoFillBackground(true);
            footer->setGeometry(0, shown.height() - footer_h, shown.width(), footer_h);
            int used = 0;
            std::vector<int> widths;
            for (QWidget* w : row) {
                widths.push_back(std::max(16, int(w->width() * squeeze)));
                used += widths.back() + kGap;
            }
            int x = std::max(kGap, shown.width() - used);
            for (size_t i = 0; i < row.size(); ++i) {
                QWidget* w = row[i];
                impl_->moved.push_back({w, w->parentWidget(), w->geometry(), w->isHidden()});
                const bool hidden = w->isHidden();
                w->setParent(footer);
                w->setGeometry(x, kGap + (row_h - w->height()) / 2, widths[i], w->height());
                w->setHidden(hidden);
                x += widths[i] + kGap;
            }
            footer->show();
            impl_->footer = footer;
        }
    }
    // Sizes of windows count the frame: add what the frame takes from the client area.
    plat::win::RECT wr, cr;
    plat::win::get_window_rect(hwnd_, &wr);
    plat::win::get_client_rect(hwnd_, &cr);
    int extra_w = std::max(0, (wr.right - wr.left) - (cr.right - cr.left));
    int extra_h = std::max(0, (wr.bottom - wr.top) - (cr.bottom - cr.top));
    if (maximized_) return;
    plat::win::set_window_pos(hwnd_, 0, 0, 0, shown.width() + extra_w, shown.height() + extra_h,
                              plat::win::SWP_NOMOVE | plat::win::SWP_NOZORDER | plat::win::SWP_NOACTIVATE);
    top->setFixedSize(shown);
}

void Screen::follow_client_size(int width, int height) {
    if (width <= 0 || height <= 0 || (width == width_ && height == height_)) return;
    width_ = width;
    height_ = height;
    if (impl_->client) impl_->client->setGeometry(0, 0, width, height);  // the anchors follow
}

}  // namespace plat::ui
