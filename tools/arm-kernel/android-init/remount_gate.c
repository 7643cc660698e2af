// SPDX-License-Identifier: GPL-2.0
/*
 * The vendor remount gate as a phone's kernel gives it: the class "remount"
 * with one class attribute, /sys/class/remount/need_remount, owned by root,
 * mode 0644, holding a number, refusing writes. The parameters give the other
 * shapes a vendor's driver can have: another number (value), text in place
 * of a number (text), and an attribute without write permission (read_only).
 */
#include <linux/device.h>
#include <linux/module.h>
#include <linux/sysfs.h>

static unsigned long long value;
module_param(value, ullong, 0444);
MODULE_PARM_DESC(value, "the number need_remount holds (default 0)");

static char *text;
module_param(text, charp, 0444);
MODULE_PARM_DESC(text, "text need_remount holds in place of the number");

static bool read_only;
module_param(read_only, bool, 0444);
MODULE_PARM_DESC(read_only, "make need_remount mode 0444, without a store");

static ssize_t need_remount_show(struct class *class, struct class_attribute *attr, char *buf)
{
	return text ? sysfs_emit(buf, "%s\n", text) : sysfs_emit(buf, "%llu\n", value);
}

static ssize_t need_remount_store(struct class *class, struct class_attribute *attr,
				  const char *buf, size_t count)
{
	return -EPERM;
}

static struct class_attribute need_remount =
	__ATTR(need_remount, 0644, need_remount_show, need_remount_store);
static struct class *remount;

static int __init remount_gate_init(void)
{
	int err;

	remount = class_create(THIS_MODULE, "remount");
	if (IS_ERR(remount))
		return PTR_ERR(remount);
	if (read_only) {
		need_remount.attr.mode = 0444;
		need_remount.store = NULL;
	}
	err = class_create_file(remount, &need_remount);
	if (err)
		class_destroy(remount);
	return err;
}

static void __exit remount_gate_exit(void)
{
	class_remove_file(remount, &need_remount);
	class_destroy(remount);
}

module_init(remount_gate_init);
module_exit(remount_gate_exit);
MODULE_DESCRIPTION("The vendor remount gate node, for the Android 4.4 test guest");
MODULE_LICENSE("GPL");
