/*
 * Holds the die's six face textures and draws the die in the GL context that is current.
 * loadFaceTextures and initGl need that context, and drawFrame relies on the vertex arrays and
 * texturing set up by initGl. The destructor frees only the textures counted in loaded_, so it
 * must also run with the context current.
 */
#include "viewer/kubivo_scene.h"

#include <GL/gl.h>
#include <GL/glu.h>

namespace kubivo {

DieScene::~DieScene() {
    // After a partial load, only the first loaded_ names were generated, and only those are
    // deleted.
    if (loaded_ > 0) glDeleteTextures(loaded_, textures_);
}

bool DieScene::loadFaceTexture(int face) {
    std::vector<std::uint8_t> image = makeFaceImage(face);
    glGenTextures(1, &textures_[face]);
    // The count is raised before the upload, so a texture whose mipmaps fail is still freed.
    loaded_ = face + 1;
    glBindTexture(GL_TEXTURE_2D, textures_[face]);
    // The picture rows are tightly packed, with no padding at the end of a row.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // gluBuild2DMipmaps returns 0 on success. GL_BGR matches the blue, green, red order of
    // makeFaceImage.
    if (gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGB, kFaceImageSize, kFaceImageSize, GL_BGR, GL_UNSIGNED_BYTE,
                          image.data()) != 0)
        return false;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return true;
}

bool DieScene::loadFaceTextures() {
    for (int face = 0; face < kFaceCount; ++face)
        if (!loadFaceTexture(face)) return false;
    return true;
}

void DieScene::initGl(const float background[3], int width, int height) {
    glEnable(GL_TEXTURE_2D);
    glClearColor(background[0], background[1], background[2], 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, kDieVertices);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, kDieTexCoords);
    resizeScene(width, height);
}

void DieScene::resizeScene(int width, int height) {
    // Without this, a zero-height area would make the aspect ratio a division by zero.
    if (height == 0) height = 1;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45.0, static_cast<double>(width) / height, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void DieScene::drawFrame(const DieRotation& rotation) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glLoadIdentity();
    // The unit cube is first scaled to side 2, then turned about its own centre, then moved 5
    // units away; reversing these steps would swing the die around the eye.
    glTranslatef(0.0f, 0.0f, -5.0f);
    glRotatef(rotation.angleDeg, rotation.axis[0], rotation.axis[1], rotation.axis[2]);
    glScalef(2.0f, 2.0f, 2.0f);
    for (int face = 0; face < kFaceCount; ++face) {
        glBindTexture(GL_TEXTURE_2D, textures_[face]);
        // Face i is the four-vertex strip starting at vertex 4i, drawn with its own texture.
        glDrawArrays(GL_TRIANGLE_STRIP, face * 4, 4);
    }
}

}  // namespace kubivo
