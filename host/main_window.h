#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtQuick/QQuickView>

class QQmlEngine;

namespace vl::host {

// The one main window ("main"), built once from its configuration record. A close request hides
// it and is cancelled: the process keeps running (calls keep ringing, the tray stays).
class MainWindow : public QObject
{
    Q_OBJECT

public:
    explicit MainWindow(QQmlEngine *engine, QObject *parent = nullptr);
    ~MainWindow() override;

    QQuickView *view() const { return m_view; }
    QString label() const;

    // Loads the UI's root component and shows the window, centred on the primary screen.
    void load(const QUrl &source);
    // Logs line once the next frame is on screen (start-up figures are read from these lines).
    void logNextFrame(const QString &line);

    // Un-minimise, show, then give keyboard focus; each step independent of the others.
    void bringToFront();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickView> m_view;
};

} // namespace vl::host
