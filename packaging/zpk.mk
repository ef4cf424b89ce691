# zpk.mk: packing files with zpk in a GNU make build.
#
#   include /usr/share/zpk/zpk.mk        (or <prefix>/share/zpk/zpk.mk)
#   all: kernel.zpk apps/shell.asm.zpk
#
# Any X.zpk is packed from X (%.zpk: %; apps/shell.asm.zpk from
# apps/shell.asm) by $(ZPK) (default: zpk) at $(ZPK_LEVEL) (default: empty,
# the standard packer; 1 to 9 search). Each file prints one line,
#
#     ZPK     kernel.zpk
#
# and nothing else unless zpk fails; then its file-name lines and its error
# line follow, and make stops. `make V=1` shows every command and zpk's full
# output instead.
#
# A failed packing leaves no target behind that a later make would take as
# up to date: this file declares .DELETE_ON_ERROR, which applies to the whole
# makefile that includes it.
#
# There is deliberately no rule the other way (%: %.zpk): beside this one it
# would make GNU make report a circular dependency for every packed file.
# Unpack with an explicit rule where one is needed.

ZPK ?= zpk
ZPK_LEVEL ?=
V ?= 0

.DELETE_ON_ERROR:

ifeq ($(V),1)
%.zpk: %
	ZPK_QUIET=0 ZPK_LEVEL='$(ZPK_LEVEL)' $(ZPK) e '$<' '$@'
else
%.zpk: %
	@printf '  ZPK     %s\n' '$@'
	@ZPK_QUIET=1 ZPK_LEVEL='$(ZPK_LEVEL)' $(ZPK) e '$<' '$@'
endif
