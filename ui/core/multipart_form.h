#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

namespace vl::core {

// A multipart/form-data body (file uploads). Callers never set its content type: encoding it picks
// the boundary and gives the matching "multipart/form-data; boundary=…" header value.
class MultipartForm
{
public:
    void addField(const QString &name, const QString &value);
    void addFile(const QString &name, const QString &fileName, const QByteArray &contentType, const QByteArray &data);

    bool isEmpty() const { return m_parts.isEmpty(); }

    struct Encoded
    {
        QByteArray contentType;
        QByteArray body;
    };
    Encoded encode() const;

private:
    struct Part
    {
        QString name;
        QString fileName;
        bool isFile = false;
        QByteArray contentType;
        QByteArray data;
    };
    QList<Part> m_parts;
};

} // namespace vl::core
