#pragma once

#include "registration/frmregister.h"

namespace counsel {

// The second edition of the registration form: the same duties with four missing-document
// boxes, no ITR, NTA Score Card or Non IT Only box, one instrument enough under every
// counselling type, and the third box's caption and the draft amount set by the programme.
class frmregister2 : public frmregister {
    Q_OBJECT
public:
    explicit frmregister2(const FormContext& context, QWidget* parent = nullptr);

protected:
    void editionActivated() override;

private:
    static Edition secondEdition();
};

} // namespace counsel
