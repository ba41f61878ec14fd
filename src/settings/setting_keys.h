#pragma once
// Sections, keys and defaults of the settings store, written once.

#include <QString>

namespace keys {
inline const QString Operation = QStringLiteral("Operation");
inline const QString Settings = QStringLiteral("Settings");
inline const QString DataPath = QStringLiteral("DataPath");
inline const QString Communication = QStringLiteral("Communication");
inline const QString Products = QStringLiteral("Products");
inline const QString Web = QStringLiteral("Web");
inline const QString Storage = QStringLiteral("Storage");
inline const QString Log = QStringLiteral("Log");
inline const QString Archive = QStringLiteral("Archive");

struct Key {
    const QString &section;
    QString name;
    QString defaultText;
};

inline const Key StartHour{Operation, QStringLiteral("StartHour"), QStringLiteral("9")};
inline const Key StartMinute{Operation, QStringLiteral("StartMinute"), QStringLiteral("0")};
inline const Key EndHour{Operation, QStringLiteral("EndHour"), QStringLiteral("17")};
inline const Key EndMinute{Operation, QStringLiteral("EndMinute"), QStringLiteral("0")};
inline const Key IntervalMinute{Operation, QStringLiteral("IntervalMinute"), QStringLiteral("30")};
inline const Key IntervalSecond{Operation, QStringLiteral("IntervalSecond"), QStringLiteral("00")};
inline const Key Latitude{Operation, QStringLiteral("Latitude"), QStringLiteral("35.738")};
inline const Key Longitude{Operation, QStringLiteral("Longitude"), QStringLiteral("139.315")};
inline const Key Tz{Operation, QStringLiteral("Tz"), QStringLiteral("540")};
inline const Key ModeAuto{Operation, QStringLiteral("Mode Auto"), QString()};
inline const Key ModeMan{Operation, QStringLiteral("Mode Man"), QString()};
inline const Key Quality{Settings, QStringLiteral("Quality"), QStringLiteral("24")};
inline const Key LrFlg{Settings, QStringLiteral("LrFlg"), QStringLiteral("0")};
inline const Key DateFlg{Settings, QStringLiteral("DateFlg"), QStringLiteral("0")};
inline const Key Delay{Settings, QStringLiteral("Delay"), QStringLiteral("15")};
inline const Key JpegTyp{Settings, QStringLiteral("JpegTyp"), QStringLiteral("10")};
inline const Key RawFlg{Settings, QStringLiteral("RawFlg"), QStringLiteral("0")};
inline const Key AdjTime{Settings, QStringLiteral("AdjTime"), QStringLiteral("1")};
// The camera's factory address; tests and demos always store a loopback one.
inline const Key IP{Settings, QStringLiteral("IP"), QStringLiteral("192.168.0.2")};
inline const Key IPPort{Settings, QStringLiteral("IP-Port"), QStringLiteral("80")};
inline const Key PathDataFile{DataPath, QStringLiteral("PathDataFile"), QString()};
inline const Key Port{Communication, QStringLiteral("Port"), QStringLiteral("1")};
// A serial device by path (a USB adapter, a /dev/serial/by-id link); when not
// empty it wins over Port.
inline const Key PortDevice{Communication, QStringLiteral("PortDevice"), QString()};
// The daily sky products. An empty disc centre or radius: found in the
// pictures once a day.
inline const Key DiscCenter{Products, QStringLiteral("DiscCenter"), QString()};
inline const Key DiscRadius{Products, QStringLiteral("DiscRadius"), QString()};
inline const Key NorthAngle{Products, QStringLiteral("NorthAngle"), QStringLiteral("0")};
inline const Key Mirrored{Products, QStringLiteral("Mirrored"), QStringLiteral("0")};
inline const Key SunMaskRadius{Products, QStringLiteral("SunMaskRadius"), QStringLiteral("20")};
inline const Key CloudThreshold{Products, QStringLiteral("CloudThreshold"), QStringLiteral("0.6")};
inline const Key HorizonDegrees{Products, QStringLiteral("HorizonDegrees"), QStringLiteral("15")};
inline const Key MaskFile{Products, QStringLiteral("MaskFile"), QString()};
inline const Key ThinThreshold{Products, QStringLiteral("ThinThreshold"), QStringLiteral("0.05")};
inline const Key OpaqueThreshold{Products, QStringLiteral("OpaqueThreshold"),
                                 QStringLiteral("0.10")};
// The station page: its port (0: no page), the address it listens on, and
// the token every request needs once that address is not a loopback one.
inline const Key WebPort{Web, QStringLiteral("Port"), QStringLiteral("8180")};
inline const Key WebBind{Web, QStringLiteral("Bind"), QStringLiteral("127.0.0.1")};
inline const Key WebToken{Web, QStringLiteral("Token"), QString()};
// Further names the page may be reached by (a proxy's, a DNS name), comma-separated.
inline const Key WebHosts{Web, QStringLiteral("Hosts"), QString()};
// The disk reserve: free space the station keeps (MB), days it keeps (0:
// all), and whether it may delete pictures no archive holds ("true").
inline const Key ReserveMB{Storage, QStringLiteral("ReserveMB"), QStringLiteral("2048")};
inline const Key KeepDays{Storage, QStringLiteral("KeepDays"), QStringLiteral("0")};
inline const Key ExpireUnarchived{Storage, QStringLiteral("ExpireUnarchived"),
                                  QStringLiteral("false")};
// Size of one ERROR.LOG file in MiB before it is rotated (four older ones
// are kept); 0: never rotated.
inline const Key LogMaxMB{Log, QStringLiteral("MaxMB"), QStringLiteral("8")};
// The archive in S3-compatible object storage: off while Endpoint or Bucket
// is empty. An empty Station: the host name. AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY win over the stored keys.
inline const Key ArchiveEndpoint{Archive, QStringLiteral("Endpoint"), QString()};
inline const Key ArchiveRegion{Archive, QStringLiteral("Region"), QStringLiteral("us-east-1")};
inline const Key ArchiveBucket{Archive, QStringLiteral("Bucket"), QString()};
inline const Key ArchiveStation{Archive, QStringLiteral("Station"), QString()};
inline const Key ArchiveAccessKey{Archive, QStringLiteral("AccessKey"), QString()};
inline const Key ArchiveSecretKey{Archive, QStringLiteral("SecretKey"), QString()};
inline const Key ArchiveConnections{Archive, QStringLiteral("Connections"), QStringLiteral("2")};
// Upload rate cap in KB/s for a slow link; 0: none.
inline const Key ArchiveMaxKBps{Archive, QStringLiteral("MaxKBps"), QStringLiteral("0")};
} // namespace keys
