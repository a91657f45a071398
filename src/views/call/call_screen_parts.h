#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QToolButton;

namespace calvoro {

class CustomCachedImage;
class L10n;

namespace sip {
class SipCall;
} // namespace sip

// The shown call's photo: a round box with the contact's image, else the user icon.
class CallPhoto final : public QWidget {
    Q_OBJECT
public:
    explicit CallPhoto(int size, QWidget* parent = nullptr);
    // Empty: the user icon.
    void setPath(const QString& path);
    const QString& path() const { return _path; }
    CustomCachedImage* image() const { return _image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int _size;
    QString _path;
    CustomCachedImage* _image = nullptr;
};

// One other call: hold or resume, hang up, the name; a press elsewhere shows the call.
class OtherCallRow final : public QWidget {
    Q_OBJECT
public:
    explicit OtherCallRow(QWidget* parent = nullptr);

    void setCall(const std::shared_ptr<sip::SipCall>& call, const QString& name, bool held,
                 const L10n& texts);
    std::shared_ptr<sip::SipCall> call() const { return _call.lock(); }
    QToolButton* holdButton() const { return _hold; }
    QToolButton* hangupButton() const { return _hangup; }
    QLabel* nameLabel() const { return _name; }
    bool held() const { return _held; }

    std::function<void(const std::shared_ptr<sip::SipCall>&)> onHoldOrResume;
    std::function<void(const std::shared_ptr<sip::SipCall>&)> onHangup;
    std::function<void(const std::shared_ptr<sip::SipCall>&)> onDisplay;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::weak_ptr<sip::SipCall> _call;
    QToolButton* _hold = nullptr;
    QToolButton* _hangup = nullptr;
    QLabel* _name = nullptr;
    bool _held = false;
};

// The raised card the panel's rows lie on.
class CallPanelCard final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace calvoro
