// The settings panel: engine, board, network and start-up settings from the
// configuration store, the application settings and the open engine, edited
// in a property widget and written back when the user leaves the panel.
// Most of them are read when media is opened, so Accept closes the engine
// and asks the main window to open the same media again.
#pragma once

#include <QString>
#include <QVariant>

#include "kv_ctrl_base/conformqc/qparam.h"
#include "kv_ctrl_base/toolwidget/qtoolwidget.h"
#include "kvcapture/qtpropertybrowser/kvconfigpropertywidget.h"

class QPushButton;

class QConfigToolWidget : public QToolWidget {
  Q_OBJECT
public:
  QConfigToolWidget(const QString& title, int number, QWidget* owner);

  // Applies the edited settings; with reopen the engine is closed first and
  // the media asked for again afterwards.
  void reloadCfgSettings(bool reopen);
  // Sends the applied colour space and transfer to the open engine.
  void updateColorSettings();
  // The same from the stored choices, for an open before the panel exists.
  static void sendStoredColorSettings();
  void closing() override;

  QParamList params() const { return m_params; }
  kvConfigPropertyWidget* propertyWidget() const { return m_property; }

  // "SDAspectRatio16by9" gives "SD-aspect-ratio16by9".
  static QString toParamName(const QString& valueName);
  // "disableIP-video" gives "DisableIPVideo".
  static QString toValueName(const QString& paramName);

signals:
  void loadFile(QString file);
  void checkNDI();

public slots:
  void onAccept();
  void onCancel();
  void onIpConfig();

protected:
  // Return and Enter commit the row being edited (an editor passes them on
  // to the panel), Escape closes the panel; they do not reach the main
  // window, which quits on both.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void addConfigParam(const char* key, const char* valueName, int kind);
  void addChoiceParam(const QString& title, const QConfigChoices& choices, const QString& item, quint32 code);
  void saveConfigParam(const QParam& param);
  void saveChoiceParam(const QParam& param);

public:
  static quint32 readConfigDword(const QString& key, const QString& name);
  static QString readConfigString(const QString& key, const QString& name);
  static void writeConfigValue(const QString& key, const QString& name, const QVariant& value);

private:
  QParamList m_params;
  kvConfigPropertyWidget* m_property;
  QPushButton* m_accept;
  QPushButton* m_close;
  QPushButton* m_ipConfig;
};
