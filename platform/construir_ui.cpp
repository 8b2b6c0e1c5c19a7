/*
 * Builds a window's controls at given rectangles and ties each label to the control it names, so
 * keyboard access keys and the accessibility layer reach them. botonImagen and filaRuta are built
 * on the simpler builders and on rotular or nombreAccesible. Once a window is built,
 * botonesSinNombre and entradasSinNombre walk all of its descendants and list each button or input
 * control that the accessibility layer reports with an empty name, by objectName or else by class
 * name.
 */
#include "platform/construir_ui.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>

namespace v7::ui {

// Auto-default is turned off so that a button never becomes a dialog's default, pressed by Enter,
// just because it has focus.
MyButton* boton(QWidget* parent, const QString& name, const QString& caption, const QRect& rect) {
    auto* b = control<MyButton>(parent, name, rect);
    b->setText(caption);
    b->setAutoDefault(false);
    return b;
}

// A null control is ignored. With no ayuda, the tooltip repeats the accessible name, so a control
// without a caption still shows and speaks the same text.
void nombreAccesible(QWidget* control, const QString& nombre, const QString& ayuda) {
    if (control == nullptr) {
        return;
    }
    control->setAccessibleName(nombre);
    control->setToolTip(ayuda.isEmpty() ? nombre : ayuda);
}

// An icon-only button has an empty caption, so nombre is its only spoken name. Without it,
// botonesSinNombre would list the button.
MyButton* botonImagen(QWidget* parent, const QString& name, const QString& nombre, const QIcon& icono,
                      const QRect& rect) {
    MyButton* b = boton(parent, name, QString(), rect);
    b->setIcon(icono);
    nombreAccesible(b, nombre);
    return b;
}

QStringList botonesSinNombre(const QWidget* ventana) {
    QStringList sinNombre;
    if (ventana == nullptr) {
        return sinNombre;
    }
    for (QAbstractButton* b : ventana->findChildren<QAbstractButton*>()) {
        // Qt's own parts (a menu bar's overflow arrow) are Qt's to name.
        if (b->objectName().startsWith(QLatin1String("qt_"))) {
            continue;
        }
        // What the accessibility layer itself reports: the caption without its access key, or the name given.
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(b);
        // A button without an accessibility interface counts as unnamed.
        const QString dicho = i != nullptr ? i->text(QAccessible::Name).trimmed() : QString();
        if (dicho.isEmpty()) {
            // Listed by objectName when it has one, else by its class name, so that even an
            // unnamed object appears in the list.
            sinNombre << (b->objectName().isEmpty() ? QString::fromLatin1(b->metaObject()->className())
                                                    : b->objectName());
        }
    }
    return sinNombre;
}

namespace {

// A part Qt builds inside a control (a combo box's list, a date box's text, a calendar's table).
bool parteInterna(const QWidget* w, const QWidget* ventana) {
    // The walk goes up from w itself and stops below ventana, so ancestors outside the window
    // being checked never count.
    for (const QWidget* p = w; p != nullptr && p != ventana; p = p->parentWidget()) {
        if (p->objectName().startsWith(QLatin1String("qt_"))) {
            return true;
        }
        // The check begins at w's parent (p != w): a combo box or list is judged as a whole, while
        // anything inside one is Qt's part.
        if (p != w &&
            (qobject_cast<const QComboBox*>(p) != nullptr || qobject_cast<const QAbstractSpinBox*>(p) != nullptr ||
             qobject_cast<const QAbstractItemView*>(p) != nullptr || p->inherits("QCalendarWidget"))) {
            return true;
        }
        if (p != w && p->isWindow()) {
            return true; // a popup of its own
        }
    }
    return false;
}

// What the accessibility layer itself reports as the control's name.
bool tieneRotulo(QWidget* w) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w);
    return i != nullptr && !i->text(QAccessible::Name).trimmed().isEmpty();
}

} // namespace

// Only text boxes, combo boxes, spin and date boxes, item views and text editors are checked.
// Labels, frames and buttons are skipped here; buttons are covered by botonesSinNombre.
QStringList entradasSinNombre(const QWidget* ventana) {
    QStringList sinNombre;
    if (ventana == nullptr) {
        return sinNombre;
    }
    for (QWidget* w : ventana->findChildren<QWidget*>()) {
        const bool entrada = qobject_cast<QLineEdit*>(w) != nullptr || qobject_cast<QComboBox*>(w) != nullptr ||
                             qobject_cast<QAbstractSpinBox*>(w) != nullptr ||
                             qobject_cast<QAbstractItemView*>(w) != nullptr || qobject_cast<QTextEdit*>(w) != nullptr ||
                             qobject_cast<QPlainTextEdit*>(w) != nullptr;
        if (!entrada || parteInterna(w, ventana) || tieneRotulo(w)) {
            continue;
        }
        sinNombre << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
    }
    return sinNombre;
}

void rotular(QLabel* etiqueta, QWidget* control) {
    if (etiqueta == nullptr || control == nullptr) {
        return;
    }
    // A buddy is set only when the label and the control share a parent.
    const bool alLado = etiqueta->parentWidget() == control->parentWidget();
    if (alLado) {
        etiqueta->setBuddy(control);
    }
    // The accessibility layer looks for a buddy label only beside the control, and never for a list.
    if (!alLado || qobject_cast<QAbstractItemView*>(control) != nullptr) {
        // The access-key marker is dropped from the spoken name. For example, "&Ruta:" becomes
        // "Ruta:".
        control->setAccessibleName(etiqueta->text().remove(QLatin1Char('&')).trimmed());
    }
}

QLabel* etiqueta(QWidget* parent, const QString& name, const QString& text, const QRect& rect, bool wrap) {
    auto* l = control<QLabel>(parent, name, rect);
    l->setText(text);
    l->setWordWrap(wrap);
    return l;
}

QLineEdit* caja(QWidget* parent, const QString& name, const QRect& rect) {
    return control<QLineEdit>(parent, name, rect);
}

QCheckBox* casilla(QWidget* parent, const QString& name, const QString& caption, const QRect& rect) {
    auto* c = control<QCheckBox>(parent, name, rect);
    c->setText(caption);
    return c;
}

namespace {

// Lives as a child of the label, so it goes away with it.
class ActivadorEtiqueta : public QObject {
public:
    // The button is held through QPointer, so if the button is deleted before the label, the
    // filter sees null and lets clicks pass through instead of touching a deleted object.
    ActivadorEtiqueta(QLabel* etiqueta, QAbstractButton* control) : QObject(etiqueta), m_control(control) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a left-button release on an enabled, still-living button is handled. Every other
        // event goes on to the label unchanged.
        if (event->type() != QEvent::MouseButtonRelease ||
            static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton || !m_control || !m_control->isEnabled()) {
            return QObject::eventFilter(watched, event);
        }
        // A radio button is only ever checked, as clicking it does. A check box flips its state.
        if (qobject_cast<QRadioButton*>(m_control) != nullptr) {
            m_control->setChecked(true);
        } else {
            m_control->setChecked(!m_control->isChecked());
        }
        // The release is consumed so that the label does not also handle it.
        return true;
    }

private:
    QPointer<QAbstractButton> m_control;
};

} // namespace

// The filter is parented to the label, so each call adds one more filter. Two calls on the same
// label would toggle a check box twice per click.
void enlazarEtiqueta(QLabel* etiqueta, QAbstractButton* control) {
    etiqueta->installEventFilter(new ActivadorEtiqueta(etiqueta, control));
}

MyFrame* panel(QWidget* parent, const QString& name, const QRect& rect) {
    return control<MyFrame>(parent, name, rect);
}

FilaRuta filaRuta(QWidget* parent, const QString& labelName, const QString& caption, const QString& boxName,
                  const QString& buttonName, const QString& buttonCaption, int left, int top, int width,
                  int buttonWidth) {
    FilaRuta f;
    f.etiqueta = etiqueta(parent, labelName, caption, left, top, 3000);
    f.caja = caja(parent, boxName, left, top + 350, width);
    rotular(f.etiqueta, f.caja);
    // The button's x lies buttonWidth + 2100 to the left of the box's right end. For example, with
    // left 100, width 5000 and buttonWidth 1000: 100 + 5000 - 1000 - 2100 = 2000. Its y is top +
    // 900, below the box at top + 350.
    f.examinar = boton(parent, buttonName, buttonCaption, left + width - buttonWidth - 2100, top + 900, buttonWidth);
    return f;
}

} // namespace v7::ui
