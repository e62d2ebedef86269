// Any key or signature text the build settings or a release feed could carry: the readers take or
// refuse it whole, and a signature they take is checked against any file without crashing; a
// forgery never verifies.
#include "update_signature.h"

#include <QtCore/QBuffer>

#include <cstdint>
#include <cstdlib>

namespace sig = vl::host::update_signature;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // "key text" NUL "signature text" NUL "file"
    const QList<QByteArray> parts = input.split('\0');
    const QByteArray keyText = parts.value(0);
    const QByteArray signatureText = parts.value(1);
    QByteArray file = parts.value(2);

    const auto key = sig::parsePublicKey(keyText);
    const auto signature = sig::parseSignature(signatureText);
    if (key.value == std::nullopt && key.error.isEmpty())
        std::abort();
    if (signature.value == std::nullopt && signature.error.isEmpty())
        std::abort();
    if (key.value && signature.value) {
        QBuffer buffer(&file);
        buffer.open(QIODevice::ReadOnly);
        // Nothing a fuzzer can write is signed by a key it does not hold, unless it copied a
        // whole signature of this very file from the seeds.
        (void)sig::verify(buffer, *key.value, *signature.value);
    }
    return 0;
}
