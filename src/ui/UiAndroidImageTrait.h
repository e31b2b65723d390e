#pragma once
// One row of the Android image table (utl/UtlImageTraits.h) as a QML
// object: read-only, constant properties, no signals. UiBackend hands them
// out (imageTraitList, getImageTrait); the QML engine never deletes one it
// received.

#include <QObject>
#include <QString>
#include <QStringList>

struct UtlAndroidImageTraits;

class UiAndroidImageTrait : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString imageName MEMBER imageName_ CONSTANT)
    Q_PROPERTY(bool is64Bit MEMBER is64Bit_ CONSTANT)
    Q_PROPERTY(QString guestOs MEMBER guestOs_ CONSTANT)
    Q_PROPERTY(QString displayName MEMBER displayName_ CONSTANT)
    Q_PROPERTY(QString shortDisplayName MEMBER shortDisplayName_ CONSTANT)
    Q_PROPERTY(QStringList supportedHypervisors MEMBER supportedHypervisors_ CONSTANT)
    Q_PROPERTY(QStringList supportedGraphicsEngines MEMBER supportedGraphicsEngines_ CONSTANT)

public:
    // Empty (what a QML file that creates one gets).
    explicit UiAndroidImageTrait(QObject* parent = nullptr);
    // A copy of the row, without a parent, owned by the native side. The
    // display name is translated now (context "QObject"); the short one is not.
    explicit UiAndroidImageTrait(const UtlAndroidImageTraits& row);
    ~UiAndroidImageTrait() override;

    const QString& imageName() const { return imageName_; }
    bool is64Bit() const { return is64Bit_; }
    const QString& displayName() const { return displayName_; }
    const QString& shortDisplayName() const { return shortDisplayName_; }
    const QStringList& supportedHypervisors() const { return supportedHypervisors_; }
    const QStringList& supportedGraphicsEngines() const { return supportedGraphicsEngines_; }

private:
    QString imageName_;
    bool is64Bit_ = false;
    QString guestOs_;
    QString displayName_;
    QString shortDisplayName_;
    QStringList supportedHypervisors_;
    QStringList supportedGraphicsEngines_;
};
