#pragma once
// Image button: draws its image from an image list at its left edge and its caption to the
// right of the image. With an image as wide as the button the image is the whole face, and
// the caption, though it is kept (and may carry state), is not visible.

#include <QAbstractButton>

namespace controls {

class TVantImageList;

class TVantButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TVantButton(QWidget* parent = nullptr);

    void SetImages(const TVantImageList* images);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);

    // A click made by the program: the button takes the focus first, and nothing happens
    // when it is disabled, hidden or cannot take the focus.
    void Click();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TVantImageList* images_ = nullptr;
    int imageIndex_ = -1;
};

} // namespace controls
