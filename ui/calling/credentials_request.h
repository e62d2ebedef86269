#pragma once

#include "softphone_engine.h"

namespace vl::core {
class PhoneApi;
}

namespace vl::calling {

// POST "/extensions/{id}/webrtc-token?platform=…&clientId=…" with an empty object: the SIP
// credentials of the extension, or the failure's message with its HTTP status (0 without an
// answer). An answer that lacks a required field is a failure too.
QCoro::Task<CredentialsResult> requestSipCredentials(const core::PhoneApi &api, QString extensionId);

// The same request as a credential source for the engine. The API must outlive the source; the
// calling service owns both and drops the engine first.
CredentialSource sipCredentialSource(const core::PhoneApi *api, QString extensionId);

} // namespace vl::calling
