#pragma once
// A QQmlListProperty over a plain QList of element pointers, with the list
// operations append, count, at, clear, replace and remove-last. The list
// neither owns its elements nor emits anything when it changes; the object
// that holds the QList decides both.

#include <QList>
#include <QObject>
#include <QQmlListProperty>

template <typename T> class UiQmlList {
public:
    static QQmlListProperty<T> property(QObject* owner, QList<T*>* items)
    {
        return { owner, items, &append, &count, &at, &clear, &replace, &removeLast };
    }

private:
    static QList<T*>& of(QQmlListProperty<T>* list) { return *static_cast<QList<T*>*>(list->data); }
    static void append(QQmlListProperty<T>* list, T* item) { of(list).append(item); }
    static int count(QQmlListProperty<T>* list) { return of(list).size(); }
    static T* at(QQmlListProperty<T>* list, int index)
    {
        const QList<T*>& l = of(list);
        return index >= 0 && index < l.size() ? l.at(index) : nullptr;
    }
    static void clear(QQmlListProperty<T>* list) { of(list).clear(); }
    static void replace(QQmlListProperty<T>* list, int index, T* item)
    {
        QList<T*>& l = of(list);
        if (index >= 0 && index < l.size())
            l[index] = item;
    }
    static void removeLast(QQmlListProperty<T>* list)
    {
        QList<T*>& l = of(list);
        if (!l.isEmpty())
            l.removeLast();
    }
};
