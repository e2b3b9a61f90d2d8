#!/bin/sh
# Process 1 of a private pid and mount namespace for the service tests, started by
#   unshare --mount --pid --fork --mount-proc --propagation private namespace-systemd.sh
# It becomes a real systemd that acts on nothing of the machine: every folder that systemd, the
# journal or an installation writes to is a tmpfs or an overlay of this namespace alone, and every
# boot unit that would touch what the namespace shares with the machine (/dev, /proc/sys, the
# kernel's modules and binfmt handlers, the clock) is masked before systemd starts. Above all
# systemd-tmpfiles-setup.service: it would empty the machine's /tmp and /var/tmp.
set -eu

mount -t tmpfs -o mode=0755 tmpfs /run
# /etc, and the folders that a test installs a package into ($TM_NAMESPACE_OVERLAYS, for example
# "/usr /opt /var"), as overlays: an installation's new system user, its files and the package
# database land in the namespace's upper layers and vanish with it.
for folder in /etc ${TM_NAMESPACE_OVERLAYS:-}; do
    layer=/run/namespace-layers/$(echo "$folder" | tr / _)
    mkdir -p "$layer/upper" "$layer/work"
    mount -t overlay overlay -o "lowerdir=$folder,upperdir=$layer/upper,workdir=$layer/work" "$folder"
done
for folder in /tmp /var/tmp /etc/systemd/system /var/lib/systemd /var/log/journal; do
    [ -d "$folder" ] || continue
    mount -t tmpfs -o mode=0755 tmpfs "$folder"
done
chmod 1777 /tmp /var/tmp

units=/run/systemd/system
mkdir -p "$units"
for unit in \
    systemd-tmpfiles-setup.service systemd-tmpfiles-setup-dev.service \
    systemd-tmpfiles-clean.timer systemd-tmpfiles-clean.service \
    systemd-sysctl.service systemd-sysusers.service systemd-modules-load.service \
    systemd-remount-fs.service systemd-journal-flush.service systemd-update-utmp.service \
    systemd-random-seed.service systemd-udevd.service systemd-udev-trigger.service \
    systemd-udevd-control.socket systemd-udevd-kernel.socket \
    systemd-networkd.service systemd-networkd.socket systemd-resolved.service \
    systemd-timesyncd.service systemd-firstboot.service ldconfig.service \
    systemd-journald-dev-log.socket syslog.socket systemd-journald-audit.socket \
    systemd-binfmt.service proc-sys-fs-binfmt_misc.automount proc-sys-fs-binfmt_misc.mount \
    kmod-static-nodes.service systemd-machine-id-commit.service systemd-repart.service \
    systemd-pcrphase.service systemd-pcrphase-sysinit.service systemd-hwdb-update.service \
    systemd-boot-update.service systemd-ask-password-console.path \
    dev-hugepages.mount dev-mqueue.mount sys-kernel-debug.mount sys-kernel-tracing.mount \
    sys-kernel-config.mount sys-fs-fuse-connections.mount tmp.mount \
    apt-daily.timer apt-daily-upgrade.timer e2scrub_all.timer fstrim.timer \
    logrotate.timer man-db.timer dpkg-db-backup.timer; do
    ln -sf /dev/null "$units/$unit"
done
cat >"$units/tallowmere-test.target" <<'EOF'
[Unit]
Description=Service tests in a namespace
DefaultDependencies=no
EOF

container=other exec /lib/systemd/systemd --system --unit=tallowmere-test.target
