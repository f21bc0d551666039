// QLineAddress: an IPv4 address as four octet fields between dots, each
// 0-255 without leading zeros; the caret moves between the octets the way
// an address is typed.
#pragma once

#include <QFrame>
#include <QString>

class QLineEdit;

class QLineAddress : public QFrame {
  Q_OBJECT
public:
  explicit QLineAddress(QWidget* parent = nullptr);

  void setAddress(const QString& text);
  QString address() const;
  void setMulticast(int on) { m_multicast = on; }
  void setEditFont(const QFont& font);
  QLineEdit* octet(int i) const { return (i >= 0 && i < 4) ? m_octets[i] : nullptr; }

signals:
  void signalTextChanged(QLineEdit* pEdit);
  void processReturn();
  // The address changed, by typing or by setAddress (once per call).
  void addressChanged();

public slots:
  void slotTextChanged(QLineEdit* pEdit);

protected:
  bool eventFilter(QObject* object, QEvent* event) override;

private:
  int indexOf(QObject* object) const;
  void goTo(int i);
  void fillEmpty(QLineEdit* e);

  QLineEdit* m_octets[4] = {};
  int32_t m_multicast = 0;
  // The octet the caret moved into by itself after a complete octet: the
  // "." the user types behind that octet is not a second move.
  int m_advancedInto = -1;
  QString m_lastAddress;
  bool m_setting = false;
  void noteAddress();
};
