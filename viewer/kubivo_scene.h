#pragma once
// Drawing the die with OpenGL into the current GL context.
#include "viewer/kubivo_die.h"

namespace kubivo {

class DieScene {
public:
    DieScene() = default;
    ~DieScene();
    DieScene(const DieScene&) = delete;
    DieScene& operator=(const DieScene&) = delete;

    // Uploads the six face pictures as mipmapped textures; false when one cannot be made.
    bool loadFaceTextures();
    // Texturing, background colour, depth test and the die's vertex arrays; then resizeScene.
    void initGl(const float background[3], int width, int height);
    // Viewport and a 45 degree perspective for a drawing area of this size.
    void resizeScene(int width, int height);
    // Clears and draws the die, turned as given, 5 units in front of the eye.
    void drawFrame(const DieRotation& rotation);

private:
    bool loadFaceTexture(int face);
    unsigned int textures_[kFaceCount] = {};
    int loaded_ = 0;
};

}  // namespace kubivo
