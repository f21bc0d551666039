// The application's style: the platform's own, except for the pictures it
// would read from image files on the way to the first picture (the toolbar
// and menu-bar extension arrows), which are drawn here instead, so that no
// image-format plug-in is asked about a file before the window is up.
#pragma once

#include <QIcon>
#include <QProxyStyle>

class LumrixStyle : public QProxyStyle {
  Q_OBJECT
public:
  LumrixStyle();
  QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;

  // The double chevron pointing right (horizontal) or down, drawn at any
  // size in the style's text colour.
  static QIcon extensionIcon(bool horizontal);
};
