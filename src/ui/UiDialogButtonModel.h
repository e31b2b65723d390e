#pragma once
// The buttons of a message dialog: one UiDialogButtonModel a button (size
// and colour sets of the theme, text, icon), collected in a
// UiDialogButtonModelList that the dialog's footer shows.

#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QString>

class UiDialogButtonModel : public QObject {
    Q_OBJECT
    // A size set of the theme (buttons.sizes.*); null means "medium".
    Q_PROPERTY(QObject* pSize READ size WRITE setSize NOTIFY sizeChanged)
    // A colour variant of the theme (buttons.colors.*); null means "accent".
    Q_PROPERTY(QObject* pColor READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QString pText READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString pImage READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QString pExtn READ extn WRITE setExtn NOTIFY extnChanged)

public:
    explicit UiDialogButtonModel(QObject* parent = nullptr);

    QObject* size() const { return size_; }
    QObject* color() const { return color_; }
    QString text() const { return text_; }
    QString image() const { return image_; }
    QString extn() const { return extn_; }

    // Each setter emits its change signal, also for an unchanged value.
    void setSize(QObject* value);
    void setColor(QObject* value);
    void setText(const QString& value);
    void setImage(const QString& value);
    void setExtn(const QString& value);

signals:
    void sizeChanged();
    void colorChanged();
    void textChanged();
    void imageChanged();
    void extnChanged();
    // The dialog's button of this model was clicked.
    void clicked();

private:
    QObject* size_ = nullptr;
    QObject* color_ = nullptr;
    QString text_;
    QString image_;
    QString extn_ = QStringLiteral(".svg");
};

// A plain list of buttons; it neither owns nor deletes them, and none of its
// list operations emits buttonsChanged.
class UiDialogButtonModelList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<UiDialogButtonModel> pButtons READ buttonsProperty NOTIFY buttonsChanged)

public:
    explicit UiDialogButtonModelList(QObject* parent = nullptr);

    QQmlListProperty<UiDialogButtonModel> buttonsProperty();
    void append(UiDialogButtonModel* button);
    const QList<UiDialogButtonModel*>& buttons() const { return buttons_; }

    // The button that Enter takes: the one drawn as the default, in the
    // theme's accent colours (which a button without colours of its own
    // takes), the first such in the list wherever the footer draws it; with
    // none, the first that does not destroy (the danger colours). Never a
    // destructive one: null when every button destroys, or there is none.
    UiDialogButtonModel* defaultButton() const;

signals:
    void buttonsChanged();

private:
    QList<UiDialogButtonModel*> buttons_;
};
