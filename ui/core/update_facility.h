#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace vl::core {

// An update the release feed offers. The host keeps what it needs to download, verify and install
// it; the handle is released when a newer one replaces it.
class UpdateHandle
{
public:
    virtual ~UpdateHandle() = default;

    QString version;
    QString currentVersion;
    QString notes;
};

// What a check gives back: an update, nothing (the installed version is the latest), or an error.
struct UpdateCheck
{
    std::shared_ptr<UpdateHandle> update;
    QString error;

    bool failed() const { return !error.isEmpty(); }
};

// The host's update facility: the release feed, the signed installer, and its installation. Every
// failure comes back as one text for the log and the screen.
class UpdateFacility
{
public:
    virtual ~UpdateFacility() = default;

    virtual QCoro::Task<UpdateCheck> check() = 0;

    struct DownloadEvents
    {
        std::function<void(std::optional<qint64> total)> started;
        std::function<void(qint64 chunk)> progress;
    };
    // Downloads the installer and verifies its signature; empty on success, else the error.
    virtual QCoro::Task<QString> download(std::shared_ptr<UpdateHandle> update, DownloadEvents events) = 0;
    // Runs the downloaded installer; empty once it has taken over, else the error.
    virtual QCoro::Task<QString> install(std::shared_ptr<UpdateHandle> update) = 0;
};

} // namespace vl::core
