#include "multipart_form.h"

#include <QtCore/QRandomGenerator>

namespace vl::core {

namespace {
// Names go inside a quoted header parameter: quotes and line breaks are escaped the way browsers
// do, so a file name cannot end the header or start a new part.
QByteArray quoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
    return out;
}
} // namespace

void MultipartForm::addField(const QString &name, const QString &value)
{
    m_parts.append(Part{name, {}, false, {}, value.toUtf8()});
}

void MultipartForm::addFile(const QString &name, const QString &fileName, const QByteArray &contentType,
                            const QByteArray &data)
{
    QByteArray type = contentType.isEmpty() ? QByteArray("application/octet-stream") : contentType;
    type.replace('\r', "").replace('\n', "");
    m_parts.append(Part{name, fileName, true, type, data});
}

MultipartForm::Encoded MultipartForm::encode() const
{
    QByteArray boundary = "----VelmoraFormBoundary";
    for (int i = 0; i < 4; ++i)
        boundary += QByteArray::number(QRandomGenerator::global()->generate(), 36);
    // A boundary that occurs in the data would cut a part short; draw again (practically never).
    for (const Part &part : m_parts) {
        if (part.data.contains(boundary))
            return encode();
    }

    QByteArray body;
    for (const Part &part : m_parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + quoted(part.name) + '"';
        if (part.isFile)
            body += "; filename=\"" + quoted(part.fileName) + "\"\r\nContent-Type: " + part.contentType;
        body += "\r\n\r\n";
        body += part.data;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return Encoded{"multipart/form-data; boundary=" + boundary, body};
}

} // namespace vl::core
