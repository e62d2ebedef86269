#pragma once

#include <QtCore/QJsonObject>

namespace vl::standin {

struct Services;

// An organisation's shell facts as the test controls set them (work types, modules, permissions,
// suspension, past-due invoice); empty when nothing was set.
QJsonObject shellState(Services &services, qint64 orgId);

} // namespace vl::standin
